#include "app/console.h"
#include "locate/locate.h"

void search_installation(char* data_dir) {
    (void)data_dir;
    fail("%s",
         "Quake III Arena was not found (Steam or GOG).\n"
         "Drop the Quake III folder (the one holding baseq3) on this program.");
}
