# Included after project() by the mingw-w64 toolchain: find static archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
