// The H.264 byte stream exactly as the library produced it.
#include "yatz/output/output.h"

#include <cstdio>
#include <cstring>

namespace {

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_output_options*)
{
    // The "+" in the mode keeps the file readable as well as writable, and "b" stops any newline
    // translation from altering the stream.
    FILE* fh = !strcmp(psz_filename, "-") ? stdout : fopen(psz_filename, "w+b");
    if (!fh)
        return -1;
    *p_handle = fh;
    return 0;
}

int set_param(hnd_t, yatz_param*)
{
    return 0;
}

int write_headers(hnd_t handle, yatz_nal* p_nal)
{
    // One write covers all three units, which works because their payloads lie back to back.
    int size = p_nal[0].payload_size + p_nal[1].payload_size + p_nal[2].payload_size;
    if (fwrite(p_nal[0].payload, (size_t)size, 1, (FILE*)handle) == 1)
        return size;
    return -1;
}

int write_frame(hnd_t handle, uint8_t* p_nalu, int i_size, yatz_picture*)
{
    if (fwrite(p_nalu, (size_t)i_size, 1, (FILE*)handle) == 1)
        return i_size;
    return -1;
}

int close_file(hnd_t handle, int64_t, int64_t)
{
    FILE* fh = (FILE*)handle;
    // Standard output is left open and unflushed here; encode flushes it itself before calling
    // this, so a full disk is still noticed.
    if (!fh || fh == stdout)
        return 0;
    return fclose(fh);
}

} // namespace

const yatz_cli_output yatz_raw_output = {open_file, set_param, write_headers, write_frame, close_file};
