/* The OCR library keeps one global job pointer that the program itself must define; it
 * is set while a recognition runs. Compiled into every program that links the engine
 * (a definition inside the static engine library would not be pulled in, since only the
 * shared OCR library refers to it). */
#include <gocr.h>

/* Weak: a program may get a copy from more than one of our libraries. */
__attribute__((weak)) job_t *OCR_JOB = 0;
