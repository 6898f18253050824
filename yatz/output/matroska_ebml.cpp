/*
 * Builds Matroska elements in nested memory buffers, because an element's size comes before its
 * content and is known only once the content is complete. Closing a buffer appends its ID, size
 * and bytes to its parent; the root buffer has no parent and goes to the file. The header must be
 * written once, before the frames. Each frame is then started, given data and given its time and
 * flags, and it enters a cluster only when the next frame starts or the writer closes. Full
 * clusters are written out as they end, and on a regular file the close goes back to fill in the
 * duration.
 */
#include "yatz/output/matroska_ebml.h"

#include "yatz/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#define CLSIZE 1048576 // a cluster is closed once it holds more

namespace {

// One element under construction. A context sits on the writer's active list or its free list, and
// a closed one keeps its allocation for reuse. prev addresses the pointer that leads here, so
// unlinking needs no special case for the head of the list.
struct mk_context
{
    mk_context*  next;
    mk_context** prev; // the link that points to this context
    mk_context*  parent;
    mk_writer*   owner;
    unsigned     id; // 0: none
    uint8_t*     data;
    unsigned     d_cur;
    unsigned     d_max;
};

} // namespace

// frame_tc, max_frame_tc and def_duration are in nanoseconds, timescale is nanoseconds per tick,
// and cluster_tc_scaled is in ticks. root and frame both lack a parent, but only root may be
// flushed to the file; frame is copied into a cluster by mk_flush_frame.
struct mk_writer
{
    FILE*       fp;
    unsigned    duration_ptr; // file offset of the Duration float
    mk_context* root;
    mk_context* cluster;
    mk_context* frame;
    mk_context* freelist;
    mk_context* actlist;
    int64_t     def_duration;
    int64_t     timescale;
    int64_t     cluster_tc_scaled;
    int64_t     frame_tc;
    int64_t     max_frame_tc;
    int8_t      wrote_header;
    int8_t      in_frame;
    int8_t      keyframe;
    int8_t      skippable;
};

namespace {

// A recycled context comes back with d_cur at 0, since closing emptied it, and with its old buffer
// still attached. The new context becomes the head of the active list, so mk_destroy_contexts
// finds it even if it is never closed.
mk_context* mk_create_context(mk_writer* w, mk_context* parent, unsigned id)
{
    mk_context* c;
    if (w->freelist) {
        c = w->freelist;
        w->freelist = c->next;
    } else {
        c = (mk_context*)calloc(1, sizeof(mk_context));
        if (!c)
            return nullptr;
    }
    c->parent = parent;
    c->owner = w;
    c->id = id;
    if (w->actlist)
        w->actlist->prev = &c->next;
    c->next = w->actlist;
    c->prev = &w->actlist;
    w->actlist = c;
    return c;
}

// On failure the context keeps its old content and length. Capacity doubles until the data fits:
// with 10 of 16 bytes used, adding 30 needs 40 and grows the buffer to 64.
int mk_append_context_data(mk_context* c, const void* data, unsigned size)
{
    unsigned ns = c->d_cur + size;
    // A wrapped unsigned sum is smaller than the old length.
    if (ns < c->d_cur)
        return -1;
    if (ns > c->d_max) {
        unsigned dn = c->d_max ? c->d_max << 1 : 16;
        while (ns > dn) {
            if (dn > UINT32_MAX / 2)
                return -1;
            dn <<= 1;
        }
        void* dp = realloc(c->data, dn);
        if (!dp)
            return -1;
        c->data = (uint8_t*)dp;
        c->d_max = dn;
    }
    memcpy(c->data + c->d_cur, data, size);
    c->d_cur = ns;
    return 0;
}

// EBML IDs carry their own length mark in the leading bits, so the value is written as it stands
// without leading zero bytes: 0x4286 takes two bytes, 0x1a45dfa3 four.
int mk_write_id(mk_context* c, unsigned id)
{
    uint8_t b[4] = {(uint8_t)(id >> 24), (uint8_t)(id >> 16), (uint8_t)(id >> 8), (uint8_t)id};
    if (b[0])
        return mk_append_context_data(c, b, 4);
    if (b[1])
        return mk_append_context_data(c, b + 1, 3);
    if (b[2])
        return mk_append_context_data(c, b + 2, 2);
    return mk_append_context_data(c, b + 3, 1);
}

// The position of the first set bit tells how many bytes the size takes: 100 becomes e4, and 500
// (0x1f4) becomes 41 f4. A field whose value bits are all ones means unknown size, so the limits
// are strict: 127 moves up to two bytes, 40 7f.
int mk_write_size(mk_context* c, unsigned size)
{
    uint8_t b[5] = {0x08, (uint8_t)(size >> 24), (uint8_t)(size >> 16), (uint8_t)(size >> 8), (uint8_t)size};
    if (size < 0x7f) {
        b[4] |= 0x80;
        return mk_append_context_data(c, b + 4, 1);
    }
    if (size < 0x3fff) {
        b[3] |= 0x40;
        return mk_append_context_data(c, b + 3, 2);
    }
    if (size < 0x1fffff) {
        b[2] |= 0x20;
        return mk_append_context_data(c, b + 2, 3);
    }
    if (size < 0x0fffffff) {
        b[1] |= 0x10;
        return mk_append_context_data(c, b + 1, 4);
    }
    return mk_append_context_data(c, b, 5);
}

// Writes the element's ID and its current length into the parent, so the content must be complete
// by now. Clearing the ID keeps the element header from being written twice.
int mk_flush_context_id(mk_context* c)
{
    if (!c->id)
        return 0;
    if (mk_write_id(c->parent, c->id) < 0 || mk_write_size(c->parent, c->d_cur) < 0)
        return -1;
    c->id = 0;
    return 0;
}

int mk_flush_context_data(mk_context* c)
{
    if (!c->d_cur)
        return 0;
    if (c->parent) {
        if (mk_append_context_data(c->parent, c->data, c->d_cur) < 0)
            return -1;
    } else if (fwrite(c->data, c->d_cur, 1, c->owner->fp) != 1)
        return -1;
    c->d_cur = 0;
    return 0;
}

// Moves the context, as an element when it has an ID, into its parent (or
// the stream) and frees it for reuse. An offset inside the context becomes
// one inside the parent.
int mk_close_context(mk_context* c, unsigned* off)
{
    if (mk_flush_context_id(c) < 0)
        return -1;
    // At this point the parent already holds the element's ID and size but not its data, so its
    // length is where the data will begin. An offset of 60 with 50 bytes in the parent becomes
    // 110. Moving this before the ID or after the data would give a wrong offset.
    if (c->parent && off)
        *off += c->parent->d_cur;
    if (mk_flush_context_data(c) < 0)
        return -1;
    if (c->next)
        c->next->prev = c->prev;
    *(c->prev) = c->next;
    c->next = c->owner->freelist;
    c->owner->freelist = c;
    return 0;
}

// Together the two lists hold all contexts, including any left open by a failed call.
void mk_destroy_contexts(mk_writer* w)
{
    for (mk_context* list : {w->freelist, w->actlist})
        for (mk_context* next; list; list = next) {
            next = list->next;
            free(list->data);
            free(list);
        }
    w->freelist = w->actlist = w->root = nullptr;
}

int mk_write_string(mk_context* c, unsigned id, const char* str)
{
    size_t len = strlen(str);
    if (mk_write_id(c, id) < 0 || mk_write_size(c, (unsigned)len) < 0 || mk_append_context_data(c, str, (unsigned)len) < 0)
        return -1;
    return 0;
}

int mk_write_bin(mk_context* c, unsigned id, const void* data, unsigned size)
{
    if (mk_write_id(c, id) < 0 || mk_write_size(c, size) < 0 || mk_append_context_data(c, data, size) < 0)
        return -1;
    return 0;
}

// Stores the value big-endian in as few bytes as it needs, but at least one: 50000 becomes 82 c3
// 50 after the ID, and 0 becomes 81 00. The length is at most 8, so a one-byte size field is
// enough.
int mk_write_uint(mk_context* c, unsigned id, uint64_t ui)
{
    uint8_t b[8];
    unsigned i = 0;
    for (int k = 7; k >= 0; k--)
        b[7 - k] = (uint8_t)(ui >> (8 * k));
    while (i < 7 && !b[i])
        i++;
    uint8_t size = (uint8_t)(0x80 | (8 - i));
    if (mk_write_id(c, id) < 0 || mk_append_context_data(c, &size, 1) < 0 || mk_append_context_data(c, b + i, 8 - i) < 0)
        return -1;
    return 0;
}

void mk_store_float_be(uint8_t out[4], float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    out[0] = (uint8_t)(u >> 24);
    out[1] = (uint8_t)(u >> 16);
    out[2] = (uint8_t)(u >> 8);
    out[3] = (uint8_t)u;
}

// Moves the cluster into the root and the root into the file, so memory holds about one cluster at
// a time. Without an open cluster it does nothing.
int mk_close_cluster(mk_writer* w)
{
    if (!w->cluster)
        return 0;
    int r = mk_close_context(w->cluster, nullptr);
    // Cleared before the result is checked; if closing failed, the context is still on the active
    // list and is freed from there.
    w->cluster = nullptr;
    if (r < 0 || mk_flush_context_data(w->root) < 0)
        return -1;
    return 0;
}

// Moves the pending frame into a cluster as a SimpleBlock, opening a cluster if needed. It relies
// on the time and flags set since the frame was started.
int mk_flush_frame(mk_writer* w)
{
    if (!w->in_frame)
        return 0;
    int64_t ts = w->frame_tc / w->timescale;
    // A block stores its time as a signed 16-bit distance from the cluster's. At 50000 ns per tick
    // that reaches about 1.64 s: with a cluster at 0, a frame at 2 s is tick 40000, so a new
    // cluster starts there with distance 0. The distance can be negative when frames are not in
    // display order.
    if (w->cluster && (ts - w->cluster_tc_scaled > 32767 || ts - w->cluster_tc_scaled < -32768) &&
        mk_close_cluster(w) < 0)
        return -1;
    int64_t delta = 0;
    if (!w->cluster) {
        w->cluster_tc_scaled = w->frame_tc / w->timescale;
        w->cluster = mk_create_context(w, w->root, 0x1f43b675);
        if (!w->cluster || mk_write_uint(w->cluster, 0xe7, (uint64_t)w->cluster_tc_scaled) < 0)
            return -1;
    } else
        delta = ts - w->cluster_tc_scaled;
    unsigned fsize = w->frame ? w->frame->d_cur : 0;
    // The block's own header: track number 1 in EBML size coding, the two distance bytes, then
    // flags for keyframe (0x80) and discardable (0x01). These four bytes are why the element size
    // is fsize + 4.
    uint8_t head[4] = {0x81, (uint8_t)(delta >> 8), (uint8_t)delta,
                       (uint8_t)((w->keyframe ? 0x80 : 0) | (w->skippable ? 0x01 : 0))};
    if (mk_write_id(w->cluster, 0xa3) < 0 || mk_write_size(w->cluster, fsize + 4) < 0 ||
        mk_append_context_data(w->cluster, head, 4) < 0)
        return -1;
    if (w->frame) {
        if (mk_append_context_data(w->cluster, w->frame->data, fsize) < 0)
            return -1;
        // Empties the frame buffer but keeps its memory for the next frame.
        w->frame->d_cur = 0;
    }
    w->in_frame = 0;
    // Checked after the frame is added, so a cluster may exceed the limit by its last frame.
    if (w->cluster->d_cur > CLSIZE && mk_close_cluster(w) < 0)
        return -1;
    return 0;
}

} // namespace

mk_writer* yatz_mk_create_writer(const char* filename)
{
    mk_writer* w = (mk_writer*)calloc(1, sizeof(mk_writer));
    if (!w)
        return nullptr;
    // The root has no ID, so it adds no element header of its own to the file.
    w->root = mk_create_context(w, nullptr, 0);
    if (!w->root) {
        free(w);
        return nullptr;
    }
    w->fp = !strcmp(filename, "-") ? stdout : fopen(filename, "wb");
    if (!w->fp) {
        mk_destroy_contexts(w);
        free(w);
        return nullptr;
    }
    // A nonzero default, since mk_flush_frame divides by it even if no header has replaced it.
    w->timescale = 1000000;
    return w;
}

// Can succeed only once per writer. timescale is nanoseconds per tick and must not be zero. When a
// step fails, the contexts opened so far stay on the active list until yatz_mk_close frees them.
int yatz_mk_write_header(mk_writer* w, const char* writing_app, const char* codec_id, const void* codec_private,
                    unsigned codec_private_size, int64_t default_frame_duration, int64_t timescale,
                    unsigned width, unsigned height, unsigned d_width, unsigned d_height, int display_size_units,
                    int stereo_mode)
{
    if (w->wrote_header)
        return -1;
    w->timescale = timescale;
    w->def_duration = default_frame_duration;

    // A stereo mode raises the document type version from 2 to 3, the version that defines the
    // StereoMode element.
    mk_context* c = mk_create_context(w, w->root, 0x1a45dfa3); // EBML
    if (!c || mk_write_uint(c, 0x4286, 1) < 0 || mk_write_uint(c, 0x42f7, 1) < 0 || mk_write_uint(c, 0x42f2, 4) < 0 ||
        mk_write_uint(c, 0x42f3, 8) < 0 || mk_write_string(c, 0x4282, "matroska") < 0 ||
        mk_write_uint(c, 0x4287, stereo_mode >= 0 ? 3 : 2) < 0 || mk_write_uint(c, 0x4285, 2) < 0 ||
        mk_close_context(c, nullptr) < 0)
        return -1;

    // The segment's size is marked unknown, so it never has to be filled in later and the output
    // can go to a pipe.
    static const uint8_t segment_unknown_size = 0xff;
    if (mk_write_id(w->root, 0x18538067) < 0 || mk_append_context_data(w->root, &segment_unknown_size, 1) < 0)
        return -1;

    uint8_t zero[4];
    mk_store_float_be(zero, 0.f);
    c = mk_create_context(w, w->root, 0x1549a966); // Info
    if (!c || mk_write_string(c, 0x4d80, "Plumo Matroska Writer b0") < 0 || mk_write_string(c, 0x5741, writing_app) < 0 ||
        mk_write_uint(c, 0x2ad7b1, (uint64_t)w->timescale) < 0 || mk_write_id(c, 0x4489) < 0 || mk_write_size(c, 4) < 0)
        return -1;
    // Here the offset counts from the start of Info; closing Info turns it into an offset in the
    // root. That equals the file offset because nothing has been flushed from the root yet.
    w->duration_ptr = c->d_cur;
    if (mk_append_context_data(c, zero, 4) < 0 || mk_close_context(c, &w->duration_ptr) < 0)
        return -1;

    mk_context* tracks = mk_create_context(w, w->root, 0x1654ae6b);
    mk_context* ti = tracks ? mk_create_context(w, tracks, 0xae) : nullptr;
    if (!ti || mk_write_uint(ti, 0xd7, 1) < 0 || mk_write_uint(ti, 0x73c5, 1) < 0 || mk_write_uint(ti, 0x83, 1) < 0 ||
        mk_write_uint(ti, 0x9c, 0) < 0 || mk_write_string(ti, 0x86, codec_id) < 0)
        return -1;
    if (codec_private_size && mk_write_bin(ti, 0x63a2, codec_private, codec_private_size) < 0)
        return -1;
    // Zero means no fixed frame length, and the element is left out.
    if (default_frame_duration && mk_write_uint(ti, 0x23e383, (uint64_t)default_frame_duration) < 0)
        return -1;
    mk_context* v = mk_create_context(w, ti, 0xe0);
    if (!v || mk_write_uint(v, 0xb0, width) < 0 || mk_write_uint(v, 0xba, height) < 0 ||
        mk_write_uint(v, 0x54b2, (uint64_t)display_size_units) < 0 || mk_write_uint(v, 0x54b0, d_width) < 0 ||
        mk_write_uint(v, 0x54ba, d_height) < 0)
        return -1;
    if (stereo_mode >= 0 && mk_write_uint(v, 0x53b8, (uint64_t)stereo_mode) < 0)
        return -1;
    // Innermost first: a parent's size is taken when it closes, so its children must already be
    // inside it.
    if (mk_close_context(v, nullptr) < 0 || mk_close_context(ti, nullptr) < 0 || mk_close_context(tracks, nullptr) < 0)
        return -1;

    if (mk_flush_context_data(w->root) < 0)
        return -1;
    // Set last, so that after a failed header the close does not patch a duration that may not be
    // in the file.
    w->wrote_header = 1;
    return 0;
}

// The previous frame goes into its cluster first, because the resets below would wipe its flags.
int yatz_mk_start_frame(mk_writer* w)
{
    if (mk_flush_frame(w) < 0)
        return -1;
    w->in_frame = 1;
    w->keyframe = 0;
    w->skippable = 0;
    return 0;
}

// Repeated calls join their data into one frame. The frame context is created on first use and
// then serves later frames as well.
int yatz_mk_add_frame_data(mk_writer* w, const void* data, unsigned size)
{
    if (!w->in_frame)
        return -1;
    if (!w->frame && !(w->frame = mk_create_context(w, nullptr, 0)))
        return -1;
    return mk_append_context_data(w->frame, data, size);
}

// Must come before the next start or the close, which write the frame with these values. The
// maximum is tracked separately because B-frames arrive out of display order, so the last frame
// need not be the latest.
int yatz_mk_set_frame_flags(mk_writer* w, int64_t timestamp, int keyframe, int skippable)
{
    if (!w->in_frame)
        return -1;
    w->frame_tc = timestamp;
    w->keyframe = keyframe != 0;
    w->skippable = skippable != 0;
    if (w->max_frame_tc < timestamp)
        w->max_frame_tc = timestamp;
    return 0;
}

// Writes what is still pending, patches the duration and frees the writer, which must not be used
// again whatever the result.
int yatz_mk_close(mk_writer* w, int64_t last_delta)
{
    int ret = 0;
    if (mk_flush_frame(w) < 0 || mk_close_cluster(w) < 0)
        ret = -1;
    if (w->wrote_header && yatz_is_regular_file(w->fp)) {
        // The total is the latest timestamp plus one frame length: 3960000000 + 40000000 ns at
        // 50000 ns per tick stores 80000. last_delta counts only when there is no default
        // duration.
        int64_t last_frametime = w->def_duration ? w->def_duration : last_delta;
        int64_t total_duration = w->max_frame_tc + last_frametime;
        uint8_t b[4];
        mk_store_float_be(b, (float)((double)total_duration / (double)w->timescale));
        if (fseeko(w->fp, w->duration_ptr, SEEK_SET) || fwrite(b, 4, 1, w->fp) != 1)
            ret = -1;
    }
    mk_destroy_contexts(w);
    // The stream's last buffered bytes reach the file only here: a failed
    // close is a truncated file.
    if (fclose(w->fp))
        ret = -1;
    free(w);
    return ret;
}
