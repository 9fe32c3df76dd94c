# Every outside library the runtime uses, as one imported target each.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
find_package(Vulkan REQUIRED)
find_package(X11 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

add_library(tarnis_sdl INTERFACE)
target_link_libraries(tarnis_sdl INTERFACE SDL2::SDL2)
add_library(tarnis::sdl ALIAS tarnis_sdl)

find_path(TOML11_INCLUDE_DIR toml.hpp REQUIRED)
add_library(tarnis_toml11 INTERFACE)
target_include_directories(tarnis_toml11 SYSTEM INTERFACE ${TOML11_INCLUDE_DIR})
add_library(tarnis::toml11 ALIAS tarnis_toml11)
# toml++ parses the text (config/toml_parser.cpp, the one file that includes
# it and sees its build flags): Debian builds it as a shared library.
pkg_check_modules(TOMLPP REQUIRED tomlplusplus)

# Debian builds the stb implementations into one shared library, which Dear
# ImGui's package also needs for its font rasteriser.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(tarnis::stb ALIAS PkgConfig::STB)

# Dear ImGui: the packaged core library, with the SDL2 and OpenGL3 backends
# compiled here from the sources the package ships.
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(IMGUI_LIBRARY NAMES libimgui.a imgui REQUIRED)
set(IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends
    CACHE PATH "Folder with the Dear ImGui backend sources")
add_library(tarnis_imgui STATIC
  ${IMGUI_BACKEND_DIR}/imgui_impl_sdl.cpp
  ${IMGUI_BACKEND_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(tarnis_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
target_link_libraries(tarnis_imgui PUBLIC ${IMGUI_LIBRARY} PkgConfig::STB SDL2::SDL2 ${CMAKE_DL_LIBS})
set_target_properties(tarnis_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The packaged OpenGL3 backend's function loader stores its last pointer one
# past the array it indexes (still inside the union around it), which the
# bounds check of the sanitizer tree stops at.
if(TARNIS_SANITIZE)
  target_compile_options(tarnis_imgui PRIVATE -fno-sanitize=bounds)
endif()
add_library(tarnis::imgui ALIAS tarnis_imgui)

find_program(GLSLC glslc REQUIRED)
find_program(MIPSEL_GCC mipsel-linux-gnu-gcc)
