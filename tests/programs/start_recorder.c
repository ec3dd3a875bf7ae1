/* A stand-in for a program the tests have started: it writes how it was started (its working
   folder, its argument count and its arguments joined by blanks, separated by '|') to the file
   named in TAVREL_START_RECORD, and ends. Plain C, so one source serves every system. */
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    const char* record = getenv("TAVREL_START_RECORD");
    char cwd[4096];
    if (!record || !getcwd(cwd, sizeof cwd)) return 2;
    /* Written under another name and renamed, so the test never reads half a record. */
    char partial[4200];
    snprintf(partial, sizeof partial, "%s.partial", record);
    FILE* out = fopen(partial, "wb");
    if (!out) return 3;
    fprintf(out, "%s|%d|", cwd, argc - 1);
    for (int i = 1; i < argc; ++i) fprintf(out, i > 1 ? " %s" : "%s", argv[i]);
    if (fclose(out) != 0) return 4;
    remove(record);
    return rename(partial, record) == 0 ? 0 : 5;
}
