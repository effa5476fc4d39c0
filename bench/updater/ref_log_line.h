/* One log line as a plain C program writes it: stamped with the local date and time, appended
   with its own open, write and close. 0 when written, -1 (errno set) otherwise. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int ref_log_line(const char* path);

#ifdef __cplusplus
}
#endif
