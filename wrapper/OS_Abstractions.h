// The wrapper's operating-system layer. Failures are reported by the results alone;
// nothing is printed.
#ifndef WRAPPER_OS_ABSTRACTIONS_H
#define WRAPPER_OS_ABSTRACTIONS_H

// True when the directory can be opened and holds an entry named exactly name.
bool sii_fileExists(const char* directory, const char* name);
// Lazy binding, global symbol visibility; null on failure.
void* sii_LoadSharedLibrary(const char* path);
// Null when the symbol is missing.
void* sii_GetProcAddress(void* handle, const char* symbol);
// 0 on success.
int sii_FreeLibrary(void* handle);
// 0 on success.
int sii_ChangeDirectory(const char* directory);
// The working directory in one process-wide buffer (concurrent callers overwrite each
// other's result); the empty text when it cannot be read.
const char* sii_GetCurrentDirectory();
// The names (not paths) of the regular files in the directory whose names contain
// ".jar" or ".zip", in directory order, followed by a null entry. A directory that
// cannot be opened gives an empty list that is not null. The list grows as needed; an
// allocation failure throws the default memory exception.
void sii_CreateClassPathDirectoryList(const char* directory, char**& list);
// Frees every name up to the null entry, then the list itself.
void sii_DestroyDirectoryList(char**& list);
int sii_GetProcessID();
// Replaces the process image, searching the executable path; returns only on failure.
int sii_execvp(const char* file, char* const argv[]);

#endif
