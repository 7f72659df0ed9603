// The end-to-end tests once more, against the Windows program run by Wine:
// the tests read which program to run from the environment, set here from
// what the build found unless the caller set it already.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("MARLOWEN_TOOL", MARLOWEN_WINDOWS_EXE, 0);
    setenv("MARLOWEN_WINE", MARLOWEN_WINE_LOADER, 0);
    setenv("MARLOWEN_ANSI_TOOL", MARLOWEN_WINDOWS_ANSI_EXE, 0);
    setenv("WINEPREFIX", MARLOWEN_WINE_PREFIX, 0);
    setenv("MARLOWEN_HOLD_FILE", MARLOWEN_HOLD_FILE_EXE, 0);
    setenv("WINEDEBUG", "-all", 0);
    // No Mono or Gecko install dialogs in a prefix that is only for tests.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
