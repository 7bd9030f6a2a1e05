// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The goggles' four devices for the monitor's test machine: the display's
 * framebuffer "arfb", the remote I2C transport with the video chip behind it,
 * the PWM controller that drives the buzzer, and the converter behind the
 * analogue keys.
 *
 * The devices keep their memory in the part of the guest's RAM that the
 * kernel does not own (the machine boots with mem=512M), and count what they
 * did in a small record there, so the host can read the screen and the
 * buzzer's history, and choose the key that is held, without anything running
 * in the guest for it. None of that memory is ever claimed: a claimed region
 * would make /dev/mem refuse the converter's page to the program.
 *
 * Copyright 2026 the PELIAN input monitor developers
 */

#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/build_bug.h>
#include <linux/compat.h>
#include <linux/delay.h>
#include <linux/fb.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/pwm.h>
#include <linux/sizes.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include <asm/unaligned.h>

#include "goggles/pelian_goggles_hw.h"
#include "pelian_vm_shm.h"

#define DRV_NAME "pelian-goggles"

/* Framebuffer: pages start every 1080 lines of 1920 pixels, whatever the panel shows. */
#define ARFB_LINE_PIXELS GOGGLES_FB_LINE_PIXELS
#define ARFB_LINE_LENGTH GOGGLES_FB_LINE_LENGTH
#define ARFB_PAGE_LINES GOGGLES_FB_PAGE_LINES
#define ARFB_PAGE_BYTES GOGGLES_FB_PAGE_BYTES

/* Converter registers, offsets into its 4 KiB block. */
#define ADC_BLOCK_SIZE GOGGLES_ADC_BLOCK_SIZE
#define ADC_CTRL GOGGLES_ADC_CTRL
#define ADC_REF GOGGLES_ADC_REF
#define ADC_START GOGGLES_ADC_START
#define ADC_SAMPLE GOGGLES_ADC_SAMPLE
#define ADC_CTRL_READY GOGGLES_ADC_READY
#define ADC_START_CONVERT GOGGLES_ADC_START_CONVERT
#define ADC_CTRL_FAULT 0x07

/* Remote I2C transport. */
#define REMOTE_I2C_SELECT GOGGLES_I2C_SELECT
#define REMOTE_I2C_WRITE GOGGLES_I2C_WRITE
#define REMOTE_I2C_WRITE_READ GOGGLES_I2C_WRITE_READ
#define REMOTE_I2C_MAX_PAYLOAD GOGGLES_I2C_MAX_PAYLOAD
#define REMOTE_I2C_XFER _IOWR('A', 0x10, struct goggles_i2c_req)

/* The video chip: one bus, one address, registers in pages chosen by 0xFF. */
#define LT8668_BUS GOGGLES_CHIP_BUS
#define LT8668_ADDR GOGGLES_CHIP_ADDR
#define LT8668_PAGE_REG GOGGLES_CHIP_PAGE_REG
#define LT8668_MODE_PAGE GOGGLES_CHIP_MODE_PAGE

#define BUZZER_CHANNEL GOGGLES_BUZZER_CHANNEL
#define PWM_CHANNELS GOGGLES_PWM_CHANNELS

/* Module parameters: the variant of the goggles this load stands for. */

static unsigned int xres = 1920;
module_param(xres, uint, 0444);
MODULE_PARM_DESC(xres, "visible width in pixels (at most 1920; default 1920)");

static unsigned int yres = 1080;
module_param(yres, uint, 0444);
MODULE_PARM_DESC(yres, "visible height in lines (at most 1080; default 1080)");

static unsigned int pages = 3;
module_param(pages, uint, 0444);
MODULE_PARM_DESC(pages, "framebuffer memory in pages of 1080 lines: 2 or 3 (default 3)");

static bool refuse_unlock;
module_param(refuse_unlock, bool, 0444);
MODULE_PARM_DESC(refuse_unlock, "refuse every change of the virtual height with EINVAL");

static unsigned int start_yoffset;
module_param(start_yoffset, uint, 0444);
MODULE_PARM_DESC(start_yoffset,
		 "line shown at load: 0, 1080 or 2160 (2160 starts with 3240 virtual lines)");

static unsigned int fail_pans;
module_param(fail_pans, uint, 0444);
MODULE_PARM_DESC(fail_pans, "refuse this many pans to a line above 0 with EINVAL");

static char *mode = "normal";
module_param(mode, charp, 0444);
MODULE_PARM_DESC(mode, "video chip mode: normal, hdmi, av, unknown or absent (no transport)");

static bool adc_fault;
module_param(adc_fault, bool, 0444);
MODULE_PARM_DESC(adc_fault, "the converter leaves its control register changed after each sample");

static unsigned int adc_delay_ms;
module_param(adc_delay_ms, uint, 0444);
MODULE_PARM_DESC(adc_delay_ms,
		 "a conversion ends this many ms after its start (a slow converter)");

struct goggles {
	struct platform_device *pdev;
	struct pvm_state __iomem *state;

	struct fb_info *fb;
	u32 pseudo_palette[16];
	unsigned int pans_to_fail;

	bool has_transport;
	struct miscdevice misc;
	struct mutex chip_lock; /* the video chip's registers, the count of transfers */
	u8 chip_page;
	u8 chip_reg;
	u8 chip_mode_page[256];

	struct pwm_chip pwm;
	spinlock_t log_lock; /* appends to the PWM log */

	void __iomem *adc;
	struct task_struct *adc_thread;
};

static struct goggles goggles;

/* The shared record, a field at a time: the host reads it while the guest runs. */
#define state_get(g, field) readl(&(g)->state->field)
#define state_set(g, field, v) writel((v), &(g)->state->field)

static void state_inc(u32 __iomem *field)
{
	writel(readl(field) + 1, field);
}

/* ---- framebuffer ---- */

static unsigned int arfb_lines(const struct fb_info *info)
{
	return info->fix.smem_len / info->fix.line_length;
}

static void arfb_set_format(struct fb_var_screeninfo *var)
{
	var->bits_per_pixel = 32;
	var->grayscale = 0;
	var->nonstd = 0;
	var->red = (struct fb_bitfield){ .offset = 16, .length = 8 };
	var->green = (struct fb_bitfield){ .offset = 8, .length = 8 };
	var->blue = (struct fb_bitfield){ .offset = 0, .length = 8 };
	var->transp = (struct fb_bitfield){ .offset = 24, .length = 8 };
}

static int arfb_check_var(struct fb_var_screeninfo *var, struct fb_info *info)
{
	/* One panel, one mode, one pixel format, no sideways pan and no wrap. */
	if (var->xres != info->var.xres || var->yres != info->var.yres ||
	    var->bits_per_pixel != 32 || var->xoffset ||
	    (var->vmode & FB_VMODE_YWRAP))
		return -EINVAL;

	if (refuse_unlock && var->yres_virtual != info->var.yres_virtual)
		return -EINVAL;

	/* A line always holds the whole 1920 pixels. */
	var->xres_virtual = ARFB_LINE_PIXELS;
	if (var->yres_virtual < var->yres)
		var->yres_virtual = var->yres;
	if (var->yres_virtual > arfb_lines(info) ||
	    var->yoffset > var->yres_virtual - var->yres)
		return -EINVAL;

	arfb_set_format(var);
	return 0;
}

static int arfb_set_par(struct fb_info *info)
{
	struct goggles *g = info->par;

	state_set(g, fb_vyres, info->var.yres_virtual);
	state_inc(&g->state->fb_set_par);
	return 0;
}

static int arfb_pan_display(struct fb_var_screeninfo *var, struct fb_info *info)
{
	struct goggles *g = info->par;

	/*
	 * The refusals are for the pans a program asks for. The kernel pans
	 * to the offset in force itself after every layout change (it hands
	 * over its own record then), and ignores the answer.
	 */
	if (var != &info->var && var->yoffset > 0 && g->pans_to_fail > 0) {
		g->pans_to_fail--;
		state_inc(&g->state->fb_pans_failed);
		return -EINVAL;
	}

	state_set(g, fb_yoffset, var->yoffset);
	state_inc(&g->state->fb_pans_ok);
	return 0;
}

static int arfb_setcolreg(unsigned int regno, unsigned int red,
			  unsigned int green, unsigned int blue,
			  unsigned int transp, struct fb_info *info)
{
	u32 *pal = info->pseudo_palette;

	if (regno >= 16)
		return -EINVAL;

	pal[regno] = 0xff000000 | (red >> 8) << 16 | (green >> 8) << 8 |
		     (blue >> 8);
	return 0;
}

static void arfb_destroy(struct fb_info *info)
{
	iounmap(info->screen_base);
	framebuffer_release(info);
}

static const struct fb_ops arfb_ops = {
	.owner = THIS_MODULE,
	.fb_check_var = arfb_check_var,
	.fb_set_par = arfb_set_par,
	.fb_pan_display = arfb_pan_display,
	.fb_setcolreg = arfb_setcolreg,
	.fb_fillrect = cfb_fillrect,
	.fb_copyarea = cfb_copyarea,
	.fb_imageblit = cfb_imageblit,
	.fb_destroy = arfb_destroy,
};

static int arfb_register(struct goggles *g)
{
	struct fb_info *info;
	u32 size = pages * ARFB_PAGE_BYTES;
	int ret;

	info = framebuffer_alloc(0, &g->pdev->dev);
	if (!info)
		return -ENOMEM;

	/*
	 * The memory belongs to the display alone and the host fills the
	 * goggles' page before the program runs: map it, never clear it.
	 */
	info->screen_base = ioremap_wc(PVM_FB_PHYS, size);
	if (!info->screen_base) {
		framebuffer_release(info);
		return -ENOMEM;
	}
	info->screen_size = size;

	strscpy(info->fix.id, "arfb", sizeof(info->fix.id));
	info->fix.smem_start = PVM_FB_PHYS;
	info->fix.smem_len = size;
	info->fix.type = FB_TYPE_PACKED_PIXELS;
	info->fix.visual = FB_VISUAL_TRUECOLOR;
	info->fix.xpanstep = 0;
	info->fix.ypanstep = 1;
	info->fix.ywrapstep = 0;
	info->fix.line_length = ARFB_LINE_LENGTH;
	info->fix.accel = FB_ACCEL_NONE;

	info->var.xres = xres;
	info->var.yres = yres;
	info->var.xres_virtual = ARFB_LINE_PIXELS;
	info->var.yres_virtual = start_yoffset == 2 * ARFB_PAGE_LINES ?
					 3 * ARFB_PAGE_LINES : 2 * ARFB_PAGE_LINES;
	info->var.yoffset = start_yoffset;
	info->var.activate = FB_ACTIVATE_NOW;
	info->var.height = -1;
	info->var.width = -1;
	info->var.vmode = FB_VMODE_NONINTERLACED;
	arfb_set_format(&info->var);

	info->fbops = &arfb_ops;
	info->par = g;
	info->pseudo_palette = g->pseudo_palette;
	info->flags = FBINFO_DEFAULT | FBINFO_HWACCEL_YPAN;

	g->pans_to_fail = fail_pans;
	state_set(g, fb_yoffset, info->var.yoffset);
	state_set(g, fb_vyres, info->var.yres_virtual);

	ret = register_framebuffer(info);
	if (ret) {
		iounmap(info->screen_base);
		framebuffer_release(info);
		return ret;
	}
	g->fb = info;
	return 0;
}

/* ---- remote I2C transport and the video chip behind it ---- */

static u8 lt8668_read(struct goggles *g, u8 reg)
{
	if (reg == LT8668_PAGE_REG)
		return g->chip_page;
	if (g->chip_page == LT8668_MODE_PAGE)
		return g->chip_mode_page[reg];
	return 0;
}

static void lt8668_write(struct goggles *g, u8 reg, u8 val)
{
	if (reg == LT8668_PAGE_REG)
		g->chip_page = val;
	else if (g->chip_page == LT8668_MODE_PAGE)
		g->chip_mode_page[reg] = val;
}

/*
 * The chip's register pointer: the first byte written sets it, every byte
 * written or read after it moves it on by one.
 */
static void lt8668_xfer(struct goggles *g, const u8 *out, u32 wlen, u8 *in,
			u32 rlen)
{
	u32 i;

	g->chip_reg = out[0];
	for (i = 1; i < wlen; i++)
		lt8668_write(g, g->chip_reg++, out[i]);
	for (i = 0; i < rlen; i++)
		in[i] = lt8668_read(g, g->chip_reg++);
}

/* A device that does not answer its address, as an I2C adapter reports it. */
static int remote_i2c_target(u32 bus, u32 addr)
{
	return bus == LT8668_BUS && addr == LT8668_ADDR ? 0 : -ENXIO;
}

/*
 * A payload whose lengths disagree with each other is refused whole, before
 * anything reaches the bus.
 */
static int remote_i2c_carry(struct goggles *g, const struct goggles_i2c_req *req,
			    u8 *buf)
{
	u32 wlen, rlen;
	int ret;

	switch (req->op) {
	case REMOTE_I2C_SELECT:
		if (req->len != 16)
			return -EINVAL;
		return remote_i2c_target(get_unaligned_le32(buf),
					 get_unaligned_le32(buf + 8));
	case REMOTE_I2C_WRITE:
		if (req->len <= 12)
			return -EINVAL;
		wlen = get_unaligned_le32(buf + 8);
		if (wlen != req->len - 12)
			return -EINVAL;
		ret = remote_i2c_target(get_unaligned_le32(buf),
					get_unaligned_le32(buf + 4));
		if (ret)
			return ret;
		lt8668_xfer(g, buf + 12, wlen, NULL, 0);
		return 0;
	case REMOTE_I2C_WRITE_READ:
		if (req->len < 16)
			return -EINVAL;
		wlen = get_unaligned_le32(buf + 8);
		rlen = get_unaligned_le32(buf + 12);
		if (!wlen || wlen > req->len - 16 || rlen != req->len - 16 - wlen)
			return -EINVAL;
		ret = remote_i2c_target(get_unaligned_le32(buf),
					get_unaligned_le32(buf + 4));
		if (ret)
			return ret;
		lt8668_xfer(g, buf + 16, wlen, buf + 16 + wlen, rlen);
		return 0;
	default:
		return -EINVAL;
	}
}

static long remote_i2c_ioctl(struct file *file, unsigned int cmd,
			     unsigned long arg)
{
	struct goggles *g = container_of(file->private_data, struct goggles,
					 misc);
	struct goggles_i2c_req req;
	u8 buf[REMOTE_I2C_MAX_PAYLOAD];
	void __user *payload;
	int ret;

	if (cmd != REMOTE_I2C_XFER)
		return -ENOTTY;
	if (copy_from_user(&req, (void __user *)arg, sizeof(req)))
		return -EFAULT;
	if (req.len > sizeof(buf))
		return -EINVAL;

	payload = u64_to_user_ptr((u64)req.payload);
	if (copy_from_user(buf, payload, req.len))
		return -EFAULT;

	mutex_lock(&g->chip_lock);
	ret = remote_i2c_carry(g, &req, buf);
	if (!ret)
		state_inc(&g->state->i2c_xfers);
	mutex_unlock(&g->chip_lock);
	if (ret)
		return ret;

	/* The bytes read go back right after the bytes written, nothing else. */
	if (req.op == REMOTE_I2C_WRITE_READ) {
		u32 wlen = get_unaligned_le32(buf + 8);
		u32 rlen = get_unaligned_le32(buf + 12);

		if (copy_to_user(payload + 16 + wlen, buf + 16 + wlen, rlen))
			return -EFAULT;
	}
	return 0;
}

static const struct file_operations remote_i2c_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = remote_i2c_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

static const struct chip_mode {
	const char *name;
	struct goggles_mode_regs regs;
} chip_modes[] = {
	{ "normal", GOGGLES_MODE_NORMAL },
	{ "hdmi", GOGGLES_MODE_HDMI },
	{ "av", GOGGLES_MODE_AV },
	{ "unknown", GOGGLES_MODE_UNKNOWN },
	{ "absent" },
};

static const struct chip_mode *chip_mode_find(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(chip_modes); i++)
		if (!strcmp(mode, chip_modes[i].name))
			return &chip_modes[i];
	return NULL;
}

static int remote_i2c_register(struct goggles *g)
{
	const struct chip_mode *m = chip_mode_find();
	int ret;

	if (!strcmp(m->name, "absent"))
		return 0;

	mutex_init(&g->chip_lock);
	g->chip_mode_page[GOGGLES_CHIP_REG_B7] = m->regs.b7;
	g->chip_mode_page[GOGGLES_CHIP_REG_AD] = m->regs.ad;
	g->chip_mode_page[GOGGLES_CHIP_REG_AC] = m->regs.ac;

	g->misc.minor = MISC_DYNAMIC_MINOR;
	g->misc.name = "remote_i2c";
	g->misc.fops = &remote_i2c_fops;
	g->misc.parent = &g->pdev->dev;
	g->misc.mode = 0600;
	ret = misc_register(&g->misc);
	g->has_transport = !ret;
	return ret;
}

/* ---- PWM controller; channel 7 drives the buzzer ---- */

static struct goggles *pwm_to_goggles(struct pwm_chip *chip)
{
	return container_of(chip, struct goggles, pwm);
}

static void buzzer_log(struct goggles *g, const struct pwm_state *state)
{
	struct pvm_pwm_entry __iomem *e;
	unsigned long flags;
	u64 now = ktime_get_ns();
	u32 n;

	spin_lock_irqsave(&g->log_lock, flags);
	n = state_get(g, pwm_count);
	if (n < PVM_PWM_LOG_LEN) {
		e = &g->state->pwm_log[n];
		writel(lower_32_bits(now), (u32 __iomem *)&e->t_ns);
		writel(upper_32_bits(now), (u32 __iomem *)&e->t_ns + 1);
		writel(min_t(u64, state->period, U32_MAX), &e->period_ns);
		writel(min_t(u64, state->duty_cycle, U32_MAX), &e->duty_ns);
		writel(state->enabled, &e->enabled);
		writel(0, &e->pad);
	}
	/* The host takes the count as the promise that the entry is whole. */
	wmb();
	state_set(g, pwm_count, n + 1);
	spin_unlock_irqrestore(&g->log_lock, flags);
}

static int goggles_pwm_apply(struct pwm_chip *chip, struct pwm_device *pwm,
			     const struct pwm_state *state)
{
	if (pwm->hwpwm == BUZZER_CHANNEL)
		buzzer_log(pwm_to_goggles(chip), state);
	return 0;
}

/*
 * No owner: an exported channel would otherwise hold the module until it is
 * unexported by hand. Removing the chip unexports its channels itself, and
 * sysfs is their only user.
 */
static const struct pwm_ops goggles_pwm_ops = {
	.apply = goggles_pwm_apply,
};

static int buzzer_register(struct goggles *g)
{
	spin_lock_init(&g->log_lock);
	g->pwm.dev = &g->pdev->dev;
	g->pwm.ops = &goggles_pwm_ops;
	g->pwm.npwm = PWM_CHANNELS;
	return pwmchip_add(&g->pwm);
}

/* ---- the converter behind the keys ---- */

/*
 * A conversion starts when 6 is written to the start register and ends about
 * a millisecond later (adc_delay_ms later for a slow converter) with the
 * host's chosen sample in the sample register and the start register clear
 * again. A read right after the start still finds the previous sample, as on
 * the goggles.
 */
static int adc_convert(void *data)
{
	struct goggles *g = data;

	while (!kthread_should_stop()) {
		if (readl(g->adc + ADC_START) == ADC_START_CONVERT) {
			/* The voltage as it stood at the start of the conversion. */
			u32 raw = state_get(g, adc_raw);

			if (adc_delay_ms)
				msleep(adc_delay_ms);
			writel(raw, g->adc + ADC_SAMPLE);
			if (adc_fault)
				writel(ADC_CTRL_FAULT, g->adc + ADC_CTRL);
			writel(0, g->adc + ADC_START);
			state_inc(&g->state->adc_samples);
		}
		usleep_range(1000, 1100);
	}
	return 0;
}

static int adc_start(struct goggles *g)
{
	struct task_struct *t;

	g->adc = ioremap(PVM_ADC_PHYS, ADC_BLOCK_SIZE);
	if (!g->adc)
		return -ENOMEM;

	writel(ADC_CTRL_READY, g->adc + ADC_CTRL);
	writel(ADC_CTRL_READY, g->adc + ADC_REF);
	writel(0, g->adc + ADC_START);
	writel(0, g->adc + ADC_SAMPLE);

	t = kthread_run(adc_convert, g, "pelian-adc");
	if (IS_ERR(t)) {
		iounmap(g->adc);
		return PTR_ERR(t);
	}
	g->adc_thread = t;
	return 0;
}

static void adc_stop(struct goggles *g)
{
	kthread_stop(g->adc_thread);
	iounmap(g->adc);
}

/* ---- load and unload ---- */

/* The layout the host reads through the guest's RAM, fixed whichever compiler built each side. */
static void __init goggles_check_layout(void)
{
	BUILD_BUG_ON(offsetof(struct pvm_state, adc_raw) != PVM_OFFSET_ADC_RAW);
	BUILD_BUG_ON(offsetof(struct pvm_state, fb_yoffset) != PVM_OFFSET_FB_YOFFSET);
	BUILD_BUG_ON(offsetof(struct pvm_state, pwm_count) != PVM_OFFSET_PWM_COUNT);
	BUILD_BUG_ON(offsetof(struct pvm_state, pwm_log) != PVM_OFFSET_PWM_LOG);
	BUILD_BUG_ON(sizeof(struct pvm_pwm_entry) != PVM_PWM_ENTRY_SIZE);
	BUILD_BUG_ON(sizeof(struct pvm_state) > SZ_64K);
	BUILD_BUG_ON(sizeof(struct goggles_i2c_req) != 12);
	BUILD_BUG_ON(REMOTE_I2C_XFER != GOGGLES_I2C_XFER);
	BUILD_BUG_ON(GOGGLES_FB_MEMORY_PAGES * ARFB_PAGE_BYTES > PVM_FB_MAX);
}

static int __init goggles_check_params(void)
{
	if (!chip_mode_find()) {
		pr_err("mode must be normal, hdmi, av, unknown or absent\n");
		return -EINVAL;
	}
	if (pages != 2 && pages != 3) {
		pr_err("pages must be 2 or 3\n");
		return -EINVAL;
	}
	if (xres < 8 || xres > ARFB_LINE_PIXELS || yres < 8 ||
	    yres > ARFB_PAGE_LINES) {
		pr_err("a display of %ux%u does not fit a page\n",
		       xres, yres);
		return -EINVAL;
	}
	if (start_yoffset != 0 && start_yoffset != ARFB_PAGE_LINES &&
	    start_yoffset != 2 * ARFB_PAGE_LINES) {
		pr_err("start_yoffset must be 0, 1080 or 2160\n");
		return -EINVAL;
	}
	if (start_yoffset == 2 * ARFB_PAGE_LINES && pages < 3) {
		pr_err("start_yoffset 2160 needs three pages\n");
		return -EINVAL;
	}
	return 0;
}

static int __init goggles_init(void)
{
	struct goggles *g = &goggles;
	int ret;

	goggles_check_layout();
	ret = goggles_check_params();
	if (ret)
		return ret;

	g->state = ioremap(PVM_STATE_PHYS, sizeof(struct pvm_state));
	if (!g->state)
		return -ENOMEM;

	/* Everything but the host's key and the count of loads starts anew. */
	memset_io(&g->state->adc_samples, 0,
		  sizeof(struct pvm_state) -
			  offsetof(struct pvm_state, adc_samples));
	state_set(g, magic, PVM_MAGIC);

	g->pdev = platform_device_register_simple(DRV_NAME, PLATFORM_DEVID_NONE,
						  NULL, 0);
	if (IS_ERR(g->pdev)) {
		ret = PTR_ERR(g->pdev);
		goto err_state;
	}

	ret = arfb_register(g);
	if (ret)
		goto err_pdev;
	ret = remote_i2c_register(g);
	if (ret)
		goto err_fb;
	ret = buzzer_register(g);
	if (ret)
		goto err_misc;
	ret = adc_start(g);
	if (ret)
		goto err_pwm;

	/* Counted last: the host waits for it to know every device is there. */
	state_inc(&g->state->loads);
	return 0;

err_pwm:
	pwmchip_remove(&g->pwm);
err_misc:
	if (g->has_transport)
		misc_deregister(&g->misc);
err_fb:
	unregister_framebuffer(g->fb);
err_pdev:
	platform_device_unregister(g->pdev);
err_state:
	iounmap(g->state);
	return ret;
}

static void __exit goggles_exit(void)
{
	struct goggles *g = &goggles;

	adc_stop(g);
	pwmchip_remove(&g->pwm);
	if (g->has_transport)
		misc_deregister(&g->misc);
	unregister_framebuffer(g->fb);
	platform_device_unregister(g->pdev);
	iounmap(g->state);
}

module_init(goggles_init);
module_exit(goggles_exit);

MODULE_DESCRIPTION("The goggles' devices for the monitor's test machine");
MODULE_AUTHOR("the PELIAN input monitor developers");
MODULE_LICENSE("Dual MIT/GPL");
