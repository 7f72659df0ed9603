#include <cstring>

#include "music/music.h"

// Names that Windows gives to devices in every folder. A name of these,
// also with a superscript digit (in UTF-8 and in Windows-1252), is taken
// whatever extension follows it.
static const char* const device_names[8] = {"con", "prn", "aux", "nul", "com", "lpt",
                                            "conin$", "conout$"};

static bool is_port_number(const char* text, size_t length) {
    const unsigned char* digit = reinterpret_cast<const unsigned char*>(text);
    if (length == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    const unsigned char* superscript = length == 1                       ? digit
                                       : length == 2 && digit[0] == 0xC2 ? digit + 1
                                                                         : nullptr;
    return superscript && (*superscript == 0xB9 || *superscript == 0xB2 || *superscript == 0xB3);
}

static bool same_ascii_letters(const char* text, const char* lower, size_t length) {
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

static bool is_device_name(const char* name) {
    // Windows reads the part before the first dot, without its trailing
    // spaces, as the device: "con .mp3" and "nul.tar.mp3" name devices too.
    // Leading spaces are taken off as well: a name that close to a device is
    // not worth the risk.
    while (*name == ' ') name++;
    size_t length = strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ') length--;
    for (const char* device : device_names) {
        size_t device_length = strlen(device);
        if (length < device_length || !same_ascii_letters(name, device, device_length)) continue;
        bool numbered = strcmp(device, "com") == 0 || strcmp(device, "lpt") == 0;
        if (!numbered && length == device_length) return true;
        if (numbered && length > device_length &&
            is_port_number(name + device_length, length - device_length)) {
            return true;
        }
    }
    return false;
}

// Windows gives a file whose name is not 8.3 a second, short name, such as
// LONGTR~1.MP3 for longtrackname.mp3 (Wine makes LONG~00D.MP3), on FAT cards
// always and on many NTFS volumes; Linux's FAT driver finds a file by that
// name too. A track named like one would write over, or remove, another
// track's MP3. Every short name that Windows makes has a "~"; letters are
// counted as UTF-8 has them, the short name's code page one byte each.
static bool has_short_name_form(const char* name) {
    const char* dot = strchr(name, '.');
    if (!dot || strchr(dot + 1, '.') != nullptr || strlen(dot + 1) > 3) return false;
    if (memchr(name, '~', static_cast<size_t>(dot - name)) == nullptr) return false;
    size_t letters = 0;
    for (const char* p = name; p < dot; p++) {
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) letters++;
    }
    return letters <= 8;
}

bool is_plain_file_name(const char* name) {
    size_t length = strlen(name);
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte < 32 || strchr("<>:\"|?*/\\", byte) != nullptr) return false;
    }
    return !is_device_name(name) && !has_short_name_form(name);
}
