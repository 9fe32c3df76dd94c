// The callbacks main hands the launcher: whether a chosen BIOS, disc or
// memory card is usable, and the conversion of a raw 2448-byte disc dump.
// Each fills the launcher's record (whatever the verdict) and returns 1;
// 0 when an argument is missing. None throws.
#pragma once

#include "launcher/launcher.h"

#include <string>

int launcher_bios_verify(const char* path, SelkaLauncherCBiosVerify* out);
int launcher_disc_verify(const char* path, SelkaLauncherCDiscVerify* out);
int launcher_memcard_inspect(const char* path, SelkaLauncherCMemcard* out);
// Runs tools/prepare_disc.py beside the executable on `source` and writes the
// image to boot into `out`; 0 with a one-line reason in `error` on failure.
int launcher_prepare_disc(const char* source, char* out, uint32_t out_size, char* error, uint32_t error_size);

// The executable's folder when it holds tools/prepare_disc.py, else "".
std::string launcher_prepare_disc_root(const char* argv0);
