/* Shared by the guest test programs: where they leave results for the host. */
#ifndef GUEST_H
#define GUEST_H

/* Results go to a fixed page of guest RAM that the host-side test reads. */
#define GUEST_RESULT_BASE 0x80100000u
#define GUEST_RESULT(i) (((volatile unsigned*)GUEST_RESULT_BASE)[i])
/* Written last by a program that ran to its end. */
#define GUEST_DONE_MAGIC 0xC0DEF00Du

#endif
