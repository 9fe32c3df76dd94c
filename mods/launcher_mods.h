// The launcher's view of the mod packages: fixed-size records the provider
// fills and one constant table of functions, in a fixed slot order that both
// sides must agree on. Every text is a zero-terminated array, cut to its
// size minus one; "user" (slot 0) is passed back as every call's first
// argument. Get functions answer 1 after filling the record, 0 with it
// untouched; change functions 1 on success, else 0 with the reason in
// last_error.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelkaLauncherCModAuthorLink {
    char name[64];
    char url[256];
} SelkaLauncherCModAuthorLink;

typedef struct SelkaLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    SelkaLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char reserved_text[256];
    int enabled;
    int option_count;
    int removable;
    int reserved;
} SelkaLauncherCModPackage;

typedef struct SelkaLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    SelkaLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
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
    int type; // 0 boolean, 1 choice, 2 integer
    int64_t min;
    int64_t max;
    int64_t step;
    int choice_count;
    int disabled;
} SelkaLauncherCModOption;

typedef struct SelkaLauncherCModChoice {
    char value[128];
    char label[128];
} SelkaLauncherCModChoice;

typedef struct SelkaLauncherCModVersion {
    char version[32];
    int selected;
    int removable;
} SelkaLauncherCModVersion;

typedef struct SelkaLauncherCModDiagnostic {
    int severity; // 2: error
    char resource[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
} SelkaLauncherCModDiagnostic;

typedef struct SelkaLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int required;
    int path_valid;
    char format[64];
} SelkaLauncherCModResource;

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
    int (*commit)(void* user, const char* disc_image_path);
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
    const char* install_extension;   // none: ".psxmod"
    const char* install_description; // none: "Tarnis mod package (.psxmod)"
    int (*commit_netplay)(void* user, const char* disc_image_path);
    int (*feature_resource_count)(void* user, const char* package, const char* feature);
    int (*feature_resource_get)(void* user, const char* package, const char* feature, int index,
                                SelkaLauncherCModResource* out);
    int (*feature_resource_set_path)(void* user, const char* package, const char* feature, const char* resource,
                                     const char* path);
} SelkaLauncherCModCallbacks;

#ifdef __cplusplus
}
#endif
