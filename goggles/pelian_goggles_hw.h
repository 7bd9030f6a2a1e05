/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * What the goggles are, as both of their models give them: the emulator (emu/, user space) and
 * the test machine's kernel module (vm/module). One statement, so that the two cannot come to
 * disagree. The monitor itself never includes this: it keeps its own constants, and the models
 * built from this file are an independent check of them.
 *
 * Plain C with the kernel's fixed-width types, includable by the kernel and by C++.
 */
#ifndef PELIAN_GOGGLES_HW_H
#define PELIAN_GOGGLES_HW_H

#include <linux/types.h> /* the kernel's own, or its user-space copy: __u8, __u32 */

/* ---- the video chip's modes: registers 0xB7, 0xAD, 0xAC of page 0xE0 ---- */

#define GOGGLES_CHIP_BUS 1
#define GOGGLES_CHIP_ADDR 0x43
#define GOGGLES_CHIP_PAGE_REG 0xff
#define GOGGLES_CHIP_MODE_PAGE 0xe0
#define GOGGLES_CHIP_REG_B7 0xb7
#define GOGGLES_CHIP_REG_AD 0xad
#define GOGGLES_CHIP_REG_AC 0xac

struct goggles_mode_regs {
	__u8 b7;
	__u8 ad;
	__u8 ac;
};

/* normal: the goggles' own picture; hdmi and av: an outside source; unknown: none of these. */
#define GOGGLES_MODE_NORMAL { 0x01, 0x00, 0x00 }
#define GOGGLES_MODE_HDMI { 0x02, 0x00, 0x00 }
#define GOGGLES_MODE_AV { 0x02, 0x02, 0x01 }
#define GOGGLES_MODE_UNKNOWN { 0x00, 0x00, 0x00 }

/* ---- the remote I2C transport, /dev/remote_i2c ---- */

/* One transaction per ioctl: this 12-byte record, all fields little-endian. */
struct goggles_i2c_req {
	__u32 op;
	__u32 len;     /* of the payload, in bytes */
	__u32 payload; /* the caller's address of it (a 32-bit pointer) */
};

/* _IOWR('A', 0x10, struct goggles_i2c_req), spelt out so C++ can use it in a constant. */
#define GOGGLES_I2C_XFER 0xc00c4110u
#define GOGGLES_I2C_SELECT 1
#define GOGGLES_I2C_WRITE 2
#define GOGGLES_I2C_WRITE_READ 3
/*
 * The longest payload the transport carries; a longer one is refused whole (EINVAL) before
 * anything reaches the bus. The program's own requests are 14 to 18 bytes, and the transport
 * promises no more than room for them and a few registers' worth beside.
 */
#define GOGGLES_I2C_MAX_PAYLOAD 32u

/* ---- the converter behind the keys: a 4 KiB register block at a fixed physical address ---- */

#define GOGGLES_ADC_PHYS 0x60632000u
#define GOGGLES_ADC_BLOCK_SIZE 0x1000u
#define GOGGLES_ADC_CTRL 0x018u   /* reads back what was written; 6 once ready */
#define GOGGLES_ADC_REF 0x038u    /* the reference: 6 at power-up */
#define GOGGLES_ADC_START 0x800u  /* 6 starts a conversion */
#define GOGGLES_ADC_SAMPLE 0x810u /* the last conversion's result */
#define GOGGLES_ADC_READY 6u
#define GOGGLES_ADC_START_CONVERT 6u
/* Ten bits; 1020 counts stand for 1800 mV. */
#define GOGGLES_ADC_RAW_MAX 1023u
#define GOGGLES_ADC_SCALE_COUNTS 1020u
#define GOGGLES_ADC_SCALE_MV 1800u

/* ---- the framebuffer: pages of 1080 lines of 1920 pixels, 32 bits each ---- */

#define GOGGLES_FB_LINE_PIXELS 1920u
#define GOGGLES_FB_LINE_LENGTH (GOGGLES_FB_LINE_PIXELS * 4u)
#define GOGGLES_FB_PAGE_LINES 1080u
#define GOGGLES_FB_PAGE_BYTES (GOGGLES_FB_PAGE_LINES * GOGGLES_FB_LINE_LENGTH)
#define GOGGLES_FB_BITS_PER_PIXEL 32u
/* The virtual screen at power-up (two pages) and the memory behind it (three). */
#define GOGGLES_FB_BOOT_PAGES 2u
#define GOGGLES_FB_MEMORY_PAGES 3u

/* ---- the buzzer: one channel of the PWM controller ---- */

#define GOGGLES_PWM_CHANNELS 8
#define GOGGLES_BUZZER_CHANNEL 7

#endif
