# libsndfile and libsoxr for the Windows build, cross-built from the source packages of the
# Debian release (`apt-get source --download-only libsndfile1 libsoxr`, which needs a deb-src
# line) found in KASSETA_WINDOWS_SOURCES. Static, without the external codec libraries: the
# Windows build reads WAV, RF64, W64, AIFF, AU, CAF and the other formats libsndfile handles
# itself, not FLAC, Ogg or MP3.
include(ExternalProject)

set(KASSETA_WINDOWS_SOURCES "${CMAKE_SOURCE_DIR}/windows-sources" CACHE PATH
    "Folder of the Debian source tarballs of libsndfile and libsoxr")
file(GLOB sndfile_tarball "${KASSETA_WINDOWS_SOURCES}/libsndfile_*.orig.tar.*")
file(GLOB soxr_tarball "${KASSETA_WINDOWS_SOURCES}/libsoxr_*.orig.tar.*")
if(NOT sndfile_tarball OR NOT soxr_tarball)
  message(FATAL_ERROR "The Windows build needs the source tarballs of libsndfile and libsoxr in "
                      "KASSETA_WINDOWS_SOURCES (${KASSETA_WINDOWS_SOURCES}): run "
                      "cmake/windows-sources.sh there")
endif()

set(windows_libs "${CMAKE_BINARY_DIR}/windows-libraries")
file(MAKE_DIRECTORY "${windows_libs}/include")
set(windows_lib_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_INSTALL_PREFIX=${windows_libs}
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTING=OFF)

ExternalProject_Add(soxr_windows
  URL "${soxr_tarball}"
  CMAKE_ARGS ${windows_lib_args} -DBUILD_TESTS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
             -DBUILD_EXAMPLES=OFF
  BUILD_BYPRODUCTS "${windows_libs}/lib/libsoxr.a")
ExternalProject_Add(sndfile_windows
  URL "${sndfile_tarball}"
  CMAKE_ARGS ${windows_lib_args} -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
             -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF
             -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF
  BUILD_BYPRODUCTS "${windows_libs}/lib/libsndfile.a")

foreach(lib soxr sndfile)
  add_library(kasseta_${lib} STATIC IMPORTED)
  set_target_properties(kasseta_${lib} PROPERTIES
    IMPORTED_LOCATION "${windows_libs}/lib/lib${lib}.a"
    INTERFACE_INCLUDE_DIRECTORIES "${windows_libs}/include")
  add_dependencies(kasseta_audio ${lib}_windows)
endforeach()
target_link_libraries(kasseta_audio PUBLIC kasseta_sndfile kasseta_soxr)
