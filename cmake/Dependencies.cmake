# The libraries of scripts/install-deps, found once for every target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(MPEG2 REQUIRED IMPORTED_TARGET libmpeg2)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
    # The tests' independent readers: libdvdread reads the IFOs and navigation packs as
    # players do, FFmpeg's decoder the subpictures and the video.
    pkg_check_modules(DVDREAD REQUIRED IMPORTED_TARGET dvdread)
    pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
endif()

find_path(A52_INCLUDE_DIR a52dec/a52.h REQUIRED)
find_library(A52_LIBRARY a52 REQUIRED)
add_library(qm_a52 INTERFACE)
target_include_directories(qm_a52 INTERFACE ${A52_INCLUDE_DIR})
target_link_libraries(qm_a52 INTERFACE ${A52_LIBRARY})

find_path(GOCR_INCLUDE_DIR gocr/gocr.h REQUIRED)
find_library(GOCR_LIBRARY Pgm2asc REQUIRED)
add_library(qm_gocr INTERFACE)
target_include_directories(qm_gocr INTERFACE ${GOCR_INCLUDE_DIR}/gocr)
target_link_libraries(qm_gocr INTERFACE ${GOCR_LIBRARY})
target_sources(qm_gocr INTERFACE ${CMAKE_SOURCE_DIR}/src/ocr/GocrJob.c)

# The second OCR engine. On by default and then required; -DQM_TESSERACT=OFF builds
# without it (the engine then reports itself unavailable).
option(QM_TESSERACT "Build the Tesseract OCR engine" ON)
add_library(qm_tesseract INTERFACE)
if(QM_TESSERACT)
    pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
    target_link_libraries(qm_tesseract INTERFACE PkgConfig::TESSERACT)
    target_compile_definitions(qm_tesseract INTERFACE QM_HAVE_TESSERACT=1)
    # Tesseract parallelises inside one recognition with OpenMP; the OCR of a list already
    # runs one recognition per core, so the engine turns that off per thread.
    find_package(OpenMP COMPONENTS CXX)
    if(OpenMP_CXX_FOUND)
        target_link_libraries(qm_tesseract INTERFACE OpenMP::OpenMP_CXX)
        target_compile_definitions(qm_tesseract INTERFACE QM_HAVE_OPENMP=1)
    endif()
endif()


find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
    find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 INTERFACE ${CLI11_INCLUDE_DIR})
endif()
find_package(nlohmann_json 3 REQUIRED)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
    find_package(GTest REQUIRED)
endif()
if(QM_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
if(QM_BUILD_GUI)
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
endif()
