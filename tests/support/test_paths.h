/* Paths a test needs (the source tree, the build tree's programs and data),
 * looked up at run time. The build writes them into one file,
 * tarnis_test_paths.txt at the top of the build tree, and turns each
 * path-valued definition of a test binary (NAME="/abs/path") into a call of
 * tarnis_test_path("NAME"): test objects then hold no absolute path, so the
 * compiler cache serves them to every clone of the repository.
 *
 * The file is the one TARNIS_TEST_PATHS names (ctest sets it for every
 * entry), else the first tarnis_test_paths.txt in the folders above the
 * running executable. Force-included into every test source. */
#ifndef TARNIS_TESTS_SUPPORT_TEST_PATHS_H
#define TARNIS_TESTS_SUPPORT_TEST_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value recorded for `name`; the process ends with a message naming it
 * when there is none (a test that cannot find its programs cannot run). */
const char* tarnis_test_path(const char* name);

#ifdef __cplusplus
}
#endif

#endif
