/* The launcher's view of the mods: fixed-size records and one table of plain
 * function pointers, shared in C between the mod provider and the launcher's
 * mods page. Both sides depend on the exact field order, widths and slot
 * order below.
 *
 * Texts are NUL-terminated arrays; the provider zeroes a whole record before
 * filling it and truncates each text to its array size minus one. Integers
 * are int unless stated, flags 0 or 1. The caller owns every record and
 * text; the provider writes a record only during the call and keeps no
 * pointer. Get functions return 1 after filling the record and 0, leaving it
 * untouched, for a null argument, a negative or out-of-range index or an id
 * that names nothing installed. Change functions return 1 on success, else 0
 * with the message in `last_error`. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelkaLauncherCModAuthorLink {
    char name[64];
    char url[256];
} SelkaLauncherCModAuthorLink;

/* One installed package, as its selected version. */
typedef struct SelkaLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    SelkaLauncherCModAuthorLink author_links[8];
    int author_link_count; /* at most 8 */
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char reserved_text[256]; /* why a broken version cannot be read, else empty */
    int enabled;             /* some feature is effectively enabled */
    int option_count;        /* over all features */
    int removable;           /* 1 - enabled; 1 for a broken version */
    int reserved;            /* 1: this version is installed but its manifest cannot be read */
} SelkaLauncherCModPackage;

/* One feature of a package's selected version. */
typedef struct SelkaLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96]; /* the package's when the feature has none */
    SelkaLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256]; /* the first preview diagnostic concerning it */
    int enabled;
    int option_count;
    int has_diagnostic;
    int reserved;
    int hidden;
} SelkaLauncherCModFeature;

typedef struct SelkaLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int type;               /* 0 boolean, 1 choice, 2 integer */
    int64_t min, max, step; /* integers only; else 0, 0, 1 */
    int choice_count;
    int disabled; /* by its disabled_by option */
} SelkaLauncherCModOption;

typedef struct SelkaLauncherCModChoice {
    char value[128];
    char label[128];
} SelkaLauncherCModChoice;

typedef struct SelkaLauncherCModVersion {
    char version[32];
    int selected;
    int removable; /* 0 only for the selected version of an enabled package */
} SelkaLauncherCModVersion;

typedef struct SelkaLauncherCModDiagnostic {
    int severity; /* always 2, error */
    char resource[192];
    char message[512];
    char related_package_id[96]; /* the other party of the collision */
    char related_feature_id[96];
} SelkaLauncherCModDiagnostic;

/* A file or folder the user chooses for a feature. */
typedef struct SelkaLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256]; /* "Not selected", "Selected" or "Selected path is missing" */
    char file_patterns[128];
    char file_description[128];
    int required;
    int path_valid;
    char format[64]; /* "file", "directory" or "folder" */
} SelkaLauncherCModResource;

/* 28 pointer-sized slots; `user_data` comes back as every call's first
 * argument. Slots 22 and 23 null: the launcher then offers ".psxmod" files. */
typedef struct SelkaLauncherCModCallbacks {
    void* user_data;
    int (*package_count)(void* user);
    int (*package_get)(void* user, int index, SelkaLauncherCModPackage* out);
    int (*option_get)(void* user, const char* package, int index, SelkaLauncherCModOption* out);
    int (*choice_get)(void* user, const char* package, const char* option, int index, SelkaLauncherCModChoice* out);
    int (*version_count)(void* user, const char* package);
    int (*version_get)(void* user, const char* package, int index, SelkaLauncherCModVersion* out);
    int (*install)(void* user, const char* archive_path);
    int (*remove)(void* user, const char* package, const char* version);
    int (*enable)(void* user, const char* package, int enabled);
    int (*select)(void* user, const char* package, const char* version);
    int (*package_set_option)(void* user, const char* package, const char* option, const char* value);
    int (*commit)(void* user, const char* disc_path);
    const char* (*last_error)(void* user);
    int (*feature_count)(void* user);
    int (*feature_get)(void* user, int index, SelkaLauncherCModFeature* out);
    int (*feature_option_get)(void* user, const char* package, const char* feature, int index,
                              SelkaLauncherCModOption* out);
    int (*feature_choice_get)(void* user, const char* package, const char* feature, const char* option, int index,
                              SelkaLauncherCModChoice* out);
    int (*feature_enable)(void* user, const char* package, const char* feature, int enabled);
    int (*feature_set_option)(void* user, const char* package, const char* feature, const char* option,
                              const char* value);
    int (*diagnostic_count)(void* user, const char* package, const char* feature);
    int (*diagnostic_get)(void* user, const char* package, const char* feature, int index,
                          SelkaLauncherCModDiagnostic* out);
    const char* install_extension;
    const char* install_description;
    int (*commit_netplay)(void* user, const char* disc_path);
    int (*feature_resource_count)(void* user, const char* package, const char* feature);
    int (*feature_resource_get)(void* user, const char* package, const char* feature, int index,
                                SelkaLauncherCModResource* out);
    int (*feature_resource_set_path)(void* user, const char* package, const char* feature, const char* resource,
                                     const char* path);
} SelkaLauncherCModCallbacks;

#ifdef __cplusplus
}
#endif
