# Guest test programs: small C or assembly programs for the console's CPU,
# built with the mipsel cross compiler and packed as PS-X EXE files into
# ${TARNIS_GUEST_DIR}. Tests load them into guest RAM and run them.
set(TARNIS_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(TARNIS_GUEST_KIT ${CMAKE_SOURCE_DIR}/tests/guest/kit)
set(TARNIS_GUEST_CFLAGS
  -march=r3000 -EL -msoft-float -mno-abicalls -fno-pic -fno-pie -no-pie -static -nostdlib -G0
  -O2 -ffreestanding -fno-builtin -fno-stack-protector -Wall -Wextra -Wl,--build-id=none)

# tarnis_add_guest_program(NAME source...): builds ${TARNIS_GUEST_DIR}/NAME.exe
# (and NAME.elf beside it) as part of the default build.
function(tarnis_add_guest_program name)
  if(NOT MIPSEL_GCC)
    message(FATAL_ERROR "mipsel-linux-gnu-gcc is needed for the guest programs (package gcc-mipsel-linux-gnu)")
  endif()
  set(sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set(elf ${TARNIS_GUEST_DIR}/${name}.elf)
  set(exe ${TARNIS_GUEST_DIR}/${name}.exe)
  add_custom_command(
    OUTPUT ${exe} ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNIS_GUEST_DIR}
    COMMAND ${MIPSEL_GCC} ${TARNIS_GUEST_CFLAGS} -I${TARNIS_GUEST_KIT}
            -T ${TARNIS_GUEST_KIT}/guest.ld ${TARNIS_GUEST_KIT}/crt0.S ${sources} -lgcc -o ${elf}
    COMMAND $<TARGET_FILE:psxexe_pack> ${elf} ${exe}
    DEPENDS ${sources} ${TARNIS_GUEST_KIT}/crt0.S ${TARNIS_GUEST_KIT}/guest.ld
            ${TARNIS_GUEST_KIT}/guest.h ${TARNIS_GUEST_KIT}/gpu.h ${TARNIS_GUEST_KIT}/dma.h ${TARNIS_GUEST_KIT}/bios.h
            ${TARNIS_GUEST_KIT}/gte.h ${TARNIS_GUEST_KIT}/pad.h psxexe_pack
    COMMENT "Guest program ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${exe})
endfunction()
