/* The launcher's records seen from C: the layout the host and the launcher
   share must come out the same in both languages. */
#include "launcher/launcher_model.h"

#include <stddef.h>

_Static_assert(sizeof(SelkaLauncherCSettings) == 10968, "settings block size");
_Static_assert(offsetof(SelkaLauncherCSettings, bios_path) == 708, "bios_path offset");
_Static_assert(offsetof(SelkaLauncherCSettings, disc_number) == 10964, "disc_number offset");
_Static_assert(sizeof(SelkaLauncherCConfig) == 848, "configuration size");
_Static_assert(offsetof(SelkaLauncherCConfig, setup_present) == 652, "setup_present offset");
_Static_assert(sizeof(SelkaLauncherCDisc) == 24, "roster entry size");
_Static_assert(sizeof(SelkaLauncherCBiosVerify) == 172, "BIOS record size");
_Static_assert(sizeof(SelkaLauncherCDiscVerify) == 268, "disc record size");
_Static_assert(sizeof(SelkaLauncherCMemcard) == 24, "card record size");

/* The same figures at run time, for the C++ side to compare. */
size_t launcher_records_c_layout(int which) {
    switch (which) {
    case 0:
        return sizeof(SelkaLauncherCSettings);
    case 1:
        return offsetof(SelkaLauncherCSettings, bios_path);
    case 2:
        return offsetof(SelkaLauncherCSettings, disc_number);
    case 3:
        return sizeof(SelkaLauncherCConfig);
    case 4:
        return offsetof(SelkaLauncherCConfig, setup_present);
    case 5:
        return sizeof(SelkaLauncherCDisc);
    case 6:
        return sizeof(SelkaLauncherCBiosVerify);
    case 7:
        return sizeof(SelkaLauncherCDiscVerify);
    case 8:
        return sizeof(SelkaLauncherCMemcard);
    case 9:
        return offsetof(SelkaLauncherCSettings, host_netplay);
    case 10:
        return offsetof(SelkaLauncherCSettings, host_reserved3);
    default:
        return 0;
    }
}
