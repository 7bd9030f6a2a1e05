/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * What the goggles module in the test machine and the host harness share, through the part of the
 * guest's RAM that the guest kernel does not own (it boots with mem=512M in a 1 GiB machine, and
 * the RAM is a file on the host: guest physical 0x40000000 is file offset 0).
 */
#ifndef PELIAN_VM_SHM_H
#define PELIAN_VM_SHM_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
typedef uint32_t u32;
typedef uint64_t u64;
#endif

#define PVM_RAM_PHYS 0x40000000u /* file offset 0 of the guest's RAM file */
#define PVM_ADC_PHYS 0x60632000u /* the converter's register block, 4 KiB */
#define PVM_STATE_PHYS 0x60700000u /* struct pvm_state, below 64 KiB */
#define PVM_FB_PHYS 0x61000000u /* framebuffer memory, up to PVM_FB_MAX bytes */
#define PVM_FB_MAX (32u << 20)

#define PVM_MAGIC 0x4d565650u /* "PVVM", written by the module when it loads */
#define PVM_PWM_LOG_LEN 2048u

/* One state applied to PWM channel 7, as the PWM core handed it to the chip. */
struct pvm_pwm_entry {
	u64 t_ns; /* ktime_get_ns() when applied: the guest's CLOCK_MONOTONIC */
	u32 period_ns;
	u32 duty_ns;
	u32 enabled;
	u32 pad;
};

/*
 * Little-endian, naturally aligned. The module clears everything but adc_raw and loads when it loads, then
 * sets magic and keeps the counters below. The host writes only
 * adc_raw.
 */
struct pvm_state {
	u32 magic;
	u32 loads;        /* module loads since the machine booted (kept across loads) */
	u32 adc_raw;      /* host: the raw sample the converter answers with (0 = no key) */
	u32 adc_samples;  /* conversions the converter has made */
	u32 fb_yoffset;   /* the yoffset on screen now */
	u32 fb_pans_ok;   /* pans the driver accepted (the kernel's own pan after a layout change included) */
	u32 fb_pans_failed; /* pans the driver refused */
	u32 fb_vyres;     /* the virtual height in force */
	u32 fb_set_par;   /* layout changes the driver applied */
	u32 i2c_xfers;    /* transactions /dev/remote_i2c carried */
	u32 pwm_count;    /* entries written to pwm_log (stops at PVM_PWM_LOG_LEN; counts on) */
	u32 reserved[5];
	struct pvm_pwm_entry pwm_log[PVM_PWM_LOG_LEN];
};

#endif
