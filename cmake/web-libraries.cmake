# libsndfile and libsoxr for the web page, built with emscripten from the Debian source tarballs
# that the Windows build uses (cmake/windows-sources.sh fetches them into windows-sources/).
# Static, without the external codec libraries and without SIMD: the page then reads WAV at any
# rate and depth, RF64, W64, AIFF, AU, CAF and the other formats libsndfile handles itself, not
# FLAC, Ogg or MP3. Included only when both tarballs are there (KASSETA_WEB_LIBRARIES).
include(ExternalProject)

set(web_libs "${CMAKE_BINARY_DIR}/web-libraries")
file(MAKE_DIRECTORY "${web_libs}/include")
set(web_lib_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_INSTALL_PREFIX=${web_libs}
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTING=OFF)

ExternalProject_Add(soxr_web
  URL "${web_soxr_tarball}"
  CMAKE_ARGS ${web_lib_args} -DBUILD_TESTS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
             -DBUILD_EXAMPLES=OFF
  BUILD_BYPRODUCTS "${web_libs}/lib/libsoxr.a")
ExternalProject_Add(sndfile_web
  URL "${web_sndfile_tarball}"
  CMAKE_ARGS ${web_lib_args} -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
             -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF
             -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF
  BUILD_BYPRODUCTS "${web_libs}/lib/libsndfile.a")

foreach(lib soxr sndfile)
  add_library(kasseta_${lib} STATIC IMPORTED)
  set_target_properties(kasseta_${lib} PROPERTIES
    IMPORTED_LOCATION "${web_libs}/lib/lib${lib}.a"
    INTERFACE_INCLUDE_DIRECTORIES "${web_libs}/include")
  add_dependencies(kasseta_audio ${lib}_web)
endforeach()
target_link_libraries(kasseta_audio PUBLIC kasseta_sndfile kasseta_soxr)
# libsoxr calls some of its functions through pointers of another type, which WebAssembly traps
# ("function signature mismatch"); the linker makes such calls work.
target_link_options(kasseta_audio INTERFACE -sEMULATE_FUNCTION_POINTER_CASTS=1)
