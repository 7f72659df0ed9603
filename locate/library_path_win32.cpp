// Steam writes its library list in UTF-8. The program's paths are in its
// code page: UTF-8 as well where Windows honours the manifest's, the ANSI
// code page (1252 in the West) on Windows 7, 8 and early 10.
#include <windows.h>

#include <cstring>

#include "app/console.h"
#include "app/files.h"
#include "locate/locate.h"

bool library_path_for_system(char* library) {
    if (GetACP() == CP_UTF8) return true;
    wchar_t wide[PATH_SIZE];
    int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, library, -1, wide, PATH_SIZE);
    // Not UTF-8: a list written by hand, in the code page it is read in.
    if (wide_length == 0) return true;
    char converted[PATH_SIZE];
    BOOL lost = FALSE;
    // Letters the code page lacks would become '?' or a look-alike: some
    // other folder, or none. Such a library cannot be reached here.
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, converted,
                                     sizeof(converted), nullptr, &lost);
    if (length == 0 || lost) return false;
    memcpy(library, converted, static_cast<size_t>(length));
    return true;
}
