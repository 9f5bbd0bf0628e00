/* The header's version macros agree with each other and with the project's
 * version (the build reads only the numbers; the string is written by hand). */
#include "songtime.h"

#include <stdio.h>
#include <string.h>

#define SONGTIME_TEXT(x) #x
#define SONGTIME_NUMBER(x) SONGTIME_TEXT(x)
#define SONGTIME_NUMBERS \
    SONGTIME_NUMBER(SONGTIME_VERSION_MAJOR) "." SONGTIME_NUMBER(SONGTIME_VERSION_MINOR) "." SONGTIME_NUMBER(SONGTIME_VERSION_PATCH)

int main(void) {
    int status = 0;
    if (strcmp(SONGTIME_VERSION_STRING, SONGTIME_NUMBERS) != 0) {
        fprintf(stderr, "SONGTIME_VERSION_STRING is %s, the numbers say %s\n", SONGTIME_VERSION_STRING, SONGTIME_NUMBERS);
        status = 1;
    }
    if (strcmp(SONGTIME_VERSION_STRING, SONGTIME_PROJECT_VERSION) != 0) {
        fprintf(stderr, "the header says %s, the project %s\n", SONGTIME_VERSION_STRING, SONGTIME_PROJECT_VERSION);
        status = 1;
    }
    if (status == 0) printf("version %s\n", SONGTIME_VERSION_STRING);
    return status;
}
