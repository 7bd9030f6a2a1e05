/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * What the goggles module in the test machine and the host harness share, through the part of the
 * guest's RAM that the guest kernel does not own (it boots with mem=512M in a 1 GiB machine, and
 * the RAM is a file on the host: guest physical 0x40000000 is file offset 0).
 */
#ifndef PELIAN_VM_SHM_H
#define PELIAN_VM_SHM_H

#include <linux/types.h> /* the kernel's own, or its user-space copy: __u32, __u64 */

#define PVM_RAM_PHYS 0x40000000u /* file offset 0 of the guest's RAM file */
#define PVM_ADC_PHYS 0x60632000u /* the converter's register block, 4 KiB */
#define PVM_STATE_PHYS 0x60700000u /* struct pvm_state, below 64 KiB */
#define PVM_FB_PHYS 0x61000000u /* framebuffer memory, up to PVM_FB_MAX bytes */
#define PVM_FB_MAX (32u << 20)

#define PVM_MAGIC 0x4d565650u /* "PVVM", written by the module when it loads */
#define PVM_PWM_LOG_LEN 2048u

/* One state applied to PWM channel 7, as the PWM core handed it to the chip. */
struct pvm_pwm_entry {
	__u64 t_ns; /* ktime_get_ns() when applied: the guest's CLOCK_MONOTONIC */
	__u32 period_ns;
	__u32 duty_ns;
	__u32 enabled;
	__u32 pad;
};

/*
 * Little-endian, naturally aligned, the same on both sides (the module checks the offsets the
 * host reads when it builds). The module clears everything but adc_raw and loads when it loads,
 * then sets magic and keeps the counters below. The host writes only adc_raw.
 */
struct pvm_state {
	__u32 magic;
	__u32 loads;          /* module loads since the machine booted (kept across loads) */
	__u32 adc_raw;        /* host: the raw sample the converter answers with (0 = no key) */
	__u32 adc_samples;    /* conversions the converter has made */
	__u32 fb_yoffset;     /* the yoffset on screen now */
	__u32 fb_pans_ok;     /* pans the driver accepted (the kernel's own pan included) */
	__u32 fb_pans_failed; /* pans the driver refused */
	__u32 fb_vyres;       /* the virtual height in force */
	__u32 fb_set_par;     /* layout changes the driver applied */
	__u32 i2c_xfers;      /* transactions /dev/remote_i2c carried */
	__u32 pwm_count;      /* entries written to pwm_log (stops at PVM_PWM_LOG_LEN; counts on) */
	__u32 reserved[5];
	struct pvm_pwm_entry pwm_log[PVM_PWM_LOG_LEN];
};

/* Where the host finds each field: checked by the module as it builds. */
#define PVM_OFFSET_ADC_RAW 8
#define PVM_OFFSET_FB_YOFFSET 16
#define PVM_OFFSET_PWM_COUNT 40
#define PVM_OFFSET_PWM_LOG 64
#define PVM_PWM_ENTRY_SIZE 24

#endif
