/* The plain C line cleaner the updater's cleaning is measured against: the same rules, written
   the way a C programmer would, one byte at a time. */
#ifndef REF_CLEANER_H
#define REF_CLEANER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ref_cleaner {
    long pending; /* spaces after the line's content, kept until more content comes */
    int content;  /* the line has something besides spaces and TABs */
    int after_cr; /* the byte before was a CR: an LF now belongs to it */
};

/* Cleans n bytes of in into out, which must have room for 2 * n + 2 bytes plus the pending
   spaces; returns the number of bytes written. last ends the input (a last line without its
   end is written too). */
size_t ref_clean(struct ref_cleaner* c, const char* in, size_t n, char* out, int last);

#ifdef __cplusplus
}
#endif

#endif
