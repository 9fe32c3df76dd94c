// Command-line front end of the disc generator:
//   discgen DIR [--data N] [--audio N] [--mode1] [--stem NAME] [--iso NAME]
// writes "<stem>.cue" with its track files into DIR (or, with --iso, a
// 2,048-byte-sector image NAME).
#include "tests/support/discgen/discgen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: discgen DIR [--data N] [--audio N] [--mode1] [--stem NAME] [--iso NAME]\n");
        return 2;
    }
    discgen::DiscSpec spec;
    std::string stem = "GAME", iso;
    for (int i = 2; i < argc; i++) {
        const bool has_value = i + 1 < argc;
        if (!strcmp(argv[i], "--data") && has_value)
            spec.data_sectors = uint32_t(strtoul(argv[++i], nullptr, 10));
        else if (!strcmp(argv[i], "--audio") && has_value)
            spec.audio_sectors = uint32_t(strtoul(argv[++i], nullptr, 10));
        else if (!strcmp(argv[i], "--mode1"))
            spec.mode = discgen::DataMode::Mode1;
        else if (!strcmp(argv[i], "--stem") && has_value)
            stem = argv[++i];
        else if (!strcmp(argv[i], "--iso") && has_value)
            iso = argv[++i];
        else {
            fprintf(stderr, "discgen: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    try {
        if (!iso.empty())
            printf("%s\n", discgen::write_iso(argv[1], spec, iso).c_str());
        else
            printf("%s\n", discgen::write_two_track_set(argv[1], spec, stem).cue.c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
