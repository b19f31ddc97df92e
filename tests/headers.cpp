// The unit the tests' precompiled header is made with (CMake builds it beside this file).
