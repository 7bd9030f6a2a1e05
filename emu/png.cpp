/*
 * Encodes an ARGB page or packed RGB rows as an 8-bit RGB PNG through libpng. The public functions
 * check their pointers and fill a Job, which then carries the descriptor, the pixels and the first
 * error through every callback. write_file opens the target and creates libpng's structures,
 * encode sets the jump target, and write_rows feeds the lines, whose compressed bytes reach
 * write_fd. A failure there jumps back into encode, and write_file then cleans up and turns the
 * recorded error into errno.
 */
#include "emu/png.h"

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One image being written; libpng hands it back to the callbacks.
struct Job {
    PngScratch* scratch = nullptr; // null: the heap
    int fd = -1;
    int error = 0;           // errno of the first failure
    png_bytep row = nullptr; // one line of a page as RGB
    // Either page or rgb is set; write_rows takes the rgb path whenever that pointer is non-null.
    const uint32_t* page = nullptr;
    int stride = 0;
    const uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
};

Job* job_of(png_structp png) {
    return static_cast<Job*>(png_get_error_ptr(png));
}

png_voidp take(png_structp png, png_alloc_size_t n) {
    constexpr size_t ALIGN = alignof(std::max_align_t);
    PngScratch& s = *static_cast<Job*>(png_get_mem_ptr(png))->scratch;
    // Rounding up keeps every block aligned: with 16-byte alignment, 100 bytes take 112. As used
    // never passes BYTES, the subtraction below cannot wrap.
    size_t need = (n + ALIGN - 1) & ~(ALIGN - 1);
    if (need > PngScratch::BYTES - s.used) {
        // Recorded before returning null, so that fail keeps ENOMEM instead of putting EINVAL.
        job_of(png)->error = ENOMEM;
        return nullptr;
    }
    void* p = s.bytes + s.used;
    s.used += need;
    return p;
}

void give_back(png_structp, png_voidp) {}

// libpng's own handler would print with stdio; this one only leaves, through setjmp in encode.
void fail(png_structp png, png_const_charp) {
    Job* job = job_of(png);
    if (job->error == 0) job->error = EINVAL; // libpng refused the image itself
    png_longjmp(png, 1);
}

void ignore(png_structp, png_const_charp) {}

void write_fd(png_structp png, png_bytep data, size_t len) {
    Job* job = job_of(png);
    while (len > 0) {
        ssize_t n = ::write(job->fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as EIO, or the loop could spin forever. png_error does not
        // return, so a negative n never reaches the additions below.
        if (n <= 0) {
            job->error = n < 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void flush_none(png_structp) {}

void write_rows(png_structp png, png_infop info, Job& job) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
                 static_cast<png_uint_32>(job.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (job.rgb) {
        for (int y = 0; y < job.height; ++y)
            png_write_row(png, job.rgb + static_cast<size_t>(y) * 3 * job.width);
    } else {
        // Kept in the Job, not only in a local, so that write_file can still free it after a jump
        // out of the loop.
        job.row = static_cast<png_bytep>(png_malloc(png, 3 * static_cast<size_t>(job.width)));
        png_bytep row = job.row;
        for (int y = 0; y < job.height; ++y) {
            const uint32_t* p = job.page + static_cast<size_t>(y) * job.stride;
            for (int x = 0; x < job.width; ++x) {
                // For example, 0x80FF0000 becomes 0x00800000, stored as the bytes 80 00 00.
                uint32_t c = png_over_black(p[x]);
                row[3 * x + 0] = static_cast<uint8_t>(c >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(c);
            }
            png_write_row(png, row);
        }
    }
    png_write_end(png, nullptr);
}

// Apart from its caller so that no local of that one lives across setjmp.
bool encode(png_structp png, png_infop info, Job& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    write_rows(png, info, job);
    return true;
}

bool write_file(const char* path, Job* job) {
    // Checked before the open, which would already truncate an existing file.
    if (job->width <= 0 || job->height <= 0 || job->width > PNG_MAX_WIDTH) {
        errno = EINVAL;
        return false;
    }
    job->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (job->fd < 0) return false;
    struct stat st {};
    bool regular = ::fstat(job->fd, &st) == 0 && S_ISREG(st.st_mode);

    bool ok = false;
    png_structp png = nullptr;
    if (job->scratch) {
        // Reclaims all the previous image's blocks at once, so two images must not share a scratch
        // block at the same time.
        job->scratch->used = 0;
        png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, job, fail, ignore, job, take,
                                        give_back);
    } else {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, fail, ignore);
    }
    if (!png && job->error == 0) job->error = ENOMEM;
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) {
        png_set_write_fn(png, job, write_fd, flush_none);
        ok = encode(png, info, *job);
    } else if (png && job->error == 0) {
        job->error = ENOMEM;
    }
    if (png) {
        // The row goes first, since png_free needs the write struct that the next call destroys.
        png_free(png, job->row);
        png_destroy_write_struct(&png, &info);
    }

    // A close error counts only if encoding succeeded; otherwise the earlier error stands.
    if (::close(job->fd) != 0 && ok) {
        ok = false;
        job->error = errno;
    }
    if (!ok) {
        // A partial image must not pass for a picture; a device or pipe is left as it is.
        if (regular) ::unlink(path);
        // Set after close and unlink, as either may change errno.
        errno = job->error != 0 ? job->error : EIO;
    }
    return ok;
}

} // namespace

bool png_write_page(const char* path, const uint32_t* pixels, int stride, int width, int height,
                    PngScratch* scratch) {
    if (!pixels || stride < width) {
        errno = EINVAL;
        return false;
    }
    Job job;
    job.scratch = scratch;
    job.page = pixels;
    job.stride = stride;
    job.width = width;
    job.height = height;
    return write_file(path, &job);
}

bool png_write_rgb(const char* path, const uint8_t* rgb, int width, int height,
                   PngScratch* scratch) {
    if (!rgb) {
        errno = EINVAL;
        return false;
    }
    Job job;
    job.scratch = scratch;
    job.rgb = rgb;
    job.width = width;
    job.height = height;
    return write_file(path, &job);
}
