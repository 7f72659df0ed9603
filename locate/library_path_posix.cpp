// Steam writes its library list in UTF-8, which is what paths are here too.
#include "app/console.h"
#include "locate/locate.h"

bool library_path_for_system(char*) {
    return true;
}
