# Which libraries are linked in rather than loaded at start-up. Included by the top
# CMakeLists.txt after the packages are found; changes no code, only how it is linked.
#
# toml++: compiled into the one file that reads settings (header-only), instead of loading
# libtomlplusplus.so into every process. `sondrel_toml` carries its include directory and
# the header-only switch; it is a build-tree dependency only, so installed consumers of the
# library need no toml++ at all.
add_library(sondrel_toml INTERFACE)
get_target_property(SONDREL_TOML_INCLUDES tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(sondrel_toml SYSTEM INTERFACE ${SONDREL_TOML_INCLUDES})
target_compile_definitions(sondrel_toml INTERFACE TOML_HEADER_ONLY=1)
target_compile_features(sondrel_toml INTERFACE cxx_std_17)

# FFTW: Debian's libfftw3-dev ships a position-independent static archive beside the shared
# library (the same build of the same sources, so the same transforms to the bit). Linking it
# in spares every process loading libfftw3.so and its 1,500 symbol lookups. The archive is
# used only when a shared object links with it (so the Python module can take it too);
# else, or with SONDREL_STATIC_FFTW3=OFF, the shared library as before. Its symbols stay
# out of the dynamic symbol tables of whatever links it (--exclude-libs). Installed
# consumers of the library link the shared FFTW through pkg-config as before.
option(SONDREL_STATIC_FFTW3 "Link FFTW's static archive when it is position-independent" ON)
if(SONDREL_STATIC_FFTW3)
  find_library(SONDREL_FFTW3_ARCHIVE NAMES libfftw3.a HINTS ${FFTW3_LIBRARY_DIRS})
  if(SONDREL_FFTW3_ARCHIVE)
    include(CheckCXXSourceCompiles)
    include(CMakePushCheckState)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_INCLUDES ${FFTW3_INCLUDE_DIRS})
    set(CMAKE_REQUIRED_FLAGS -fPIC)
    set(CMAKE_REQUIRED_LINK_OPTIONS -shared)
    set(CMAKE_REQUIRED_LIBRARIES ${SONDREL_FFTW3_ARCHIVE} m)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
      #include <fftw3.h>
      double probe(double* x, fftw_complex* y) {
        fftw_plan p = fftw_plan_dft_r2c_1d(8, x, y, FFTW_ESTIMATE);
        fftw_execute(p);
        fftw_destroy_plan(p);
        return y[0][0];
      }
      int main() { return 0; }]] SONDREL_FFTW3_ARCHIVE_IS_PIC)
    cmake_pop_check_state()
    if(SONDREL_FFTW3_ARCHIVE_IS_PIC)
      get_filename_component(SONDREL_FFTW3_ARCHIVE_NAME ${SONDREL_FFTW3_ARCHIVE} NAME)
      set_property(TARGET PkgConfig::FFTW3 PROPERTY INTERFACE_LINK_LIBRARIES ${SONDREL_FFTW3_ARCHIVE} m)
      set_property(TARGET PkgConfig::FFTW3 PROPERTY INTERFACE_LINK_OPTIONS
                   "LINKER:--exclude-libs,${SONDREL_FFTW3_ARCHIVE_NAME}")
      message(STATUS "sondrel: FFTW linked in from ${SONDREL_FFTW3_ARCHIVE}")
    else()
      message(STATUS "sondrel: ${SONDREL_FFTW3_ARCHIVE} is not position-independent; FFTW's shared library is used")
    endif()
  endif()
endif()

# libsndfile: loaded when a sound file is first opened (sondrel/detail/sndfile_on_demand.h),
# not at start-up with its seven codec libraries. The programs built here link with
# --wrap for the five functions the library calls, which reach the loader instead; they
# keep libsndfile's headers but not the library. Installed consumers link libsndfile as
# before (the wrapping is a property of this build tree's imported target only). Code in
# this tree that calls another libsndfile function adds it here and to the loader, or its
# link fails with an undefined reference to that function.
option(SONDREL_SNDFILE_ON_DEMAND "Load libsndfile when a sound file is first opened" ON)
if(SONDREL_SNDFILE_ON_DEMAND)
  set(SONDREL_SNDFILE_WRAPPED sf_open sf_close sf_strerror sf_readf_double sf_writef_float)
  list(TRANSFORM SONDREL_SNDFILE_WRAPPED PREPEND "--wrap=")
  list(JOIN SONDREL_SNDFILE_WRAPPED "," SONDREL_SNDFILE_WRAP_OPTIONS)
  set_property(TARGET PkgConfig::SNDFILE PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
  set_property(TARGET PkgConfig::SNDFILE PROPERTY INTERFACE_LINK_OPTIONS "LINKER:${SONDREL_SNDFILE_WRAP_OPTIONS}")
endif()
