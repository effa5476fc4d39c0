/*
 * Cleans line by line with a small state that lives in the caller's struct, so a line, a run of
 * spaces or a CR LF pair may be split between calls.
 */
#include "ref_cleaner.h"

size_t ref_clean(struct ref_cleaner* c, const char* in, size_t n, char* out, int last) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const char ch = in[i];
        if (c->after_cr) {
            c->after_cr = 0;
            if (ch == '\n')
                continue;
        }
        /* Only CR ends a line; an LF without one before it is copied as content. */
        if (ch == '\r') {
            if (c->content) {
                out[o++] = '\r';
                out[o++] = '\n';
            }
            c->content = 0;
            c->pending = 0;
            c->after_cr = 1;
        } else if (ch == '\t') {
            continue;
        } else if (ch == ' ') {
            /* Leading spaces are dropped. Later ones wait: "a b " and CR give "a b" and CR LF. */
            if (c->content)
                c->pending++;
        } else {
            for (; c->pending > 0; c->pending--)
                out[o++] = ' ';
            out[o++] = ch;
            c->content = 1;
        }
    }
    if (last && c->content) {
        out[o++] = '\r';
        out[o++] = '\n';
        c->content = 0;
    }
    return o;
}
