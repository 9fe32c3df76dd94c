// Owner of the tests' precompiled header (tests/CMakeLists.txt): the header
// is built with this target's flags and reused by every test target.
