/*
 * Parses a comma-separated option string against a null-ended list of names, then turns single
 * values into typed results. The split checks and measures the text in one pass and fills one
 * allocated block in a second. Lookups return pointers into that block, so it must outlive the
 * values taken from it. The converters accept the null of a failed lookup and, except on bad input
 * to the boolean one, fall back to the caller's default.
 */
#include "yatz/filters/filters.h"

#include "yatz/cli.h"
#include "yatz/yatz.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

void log_options(const char* msg)
{
    yatz_cli_log("options", YATZ_LOG_ERROR, "%s", msg);
}

} // namespace

// An item without '=' takes the next listed name by position; one with '=' must match a listed
// name in full. With the names a and b, "1,b=2" gives (a, 1) and (b, 2).
char** yatz_split_options(const char* opt_str, const char* const* options)
{
    if (!opt_str)
        return nullptr;
    int opt_count = 0;
    while (options[opt_count])
        opt_count++;

    // First pass: check the items and size the block.
    int item_count = 0, ordered = 0, named_seen = 0;
    size_t text_size = 0;
    for (const char* item = opt_str;; item_count++) {
        const char* end = strchr(item, ',');
        size_t len = end ? (size_t)(end - item) : strlen(item);
        const char* eq = (const char*)memchr(item, '=', len);
        if (eq) {
            size_t name_len = (size_t)(eq - item);
            int found = -1;
            for (int i = 0; i < opt_count && found < 0; i++)
                if (strlen(options[i]) == name_len && !strncmp(options[i], item, name_len))
                    found = i;
            if (found < 0) {
                yatz_cli_log("options", YATZ_LOG_ERROR, "Invalid option '%.*s'\n", (int)name_len, item);
                return nullptr;
            }
            named_seen = 1;
            // The '=' itself is not stored, but name and value each get a terminator: "b=2" needs
            // 1+1+1+1 = 4 bytes.
            text_size += name_len + 1 + (len - name_len - 1) + 1;
        } else {
            // Until a named item appears, ordered equals item_count, so this bound also keeps
            // options[ordered] inside the list.
            if (item_count >= opt_count) {
                log_options("Too many options given\n");
                return nullptr;
            }
            if (named_seen) {
                log_options("Ordered option given after named\n");
                return nullptr;
            }
            text_size += strlen(options[ordered]) + 1 + len + 1;
            ordered++;
        }
        if (!end) {
            item_count++;
            break;
        }
        item = end + 1;
    }

    size_t pairs_size = sizeof(char*) * 2 * (size_t)(item_count + 1);
    // The zeros from calloc are the closing null pair and the terminators behind the texts; the
    // memcpy calls below write neither.
    char** list = (char**)calloc(1, pairs_size + text_size);
    if (!list) {
        log_options("malloc failed\n");
        return nullptr;
    }
    char* text = (char*)list + pairs_size;
    ordered = 0;
    const char* item = opt_str;
    for (int n = 0; n < item_count; n++) {
        const char* end = strchr(item, ',');
        size_t len = end ? (size_t)(end - item) : strlen(item);
        const char* eq = (const char*)memchr(item, '=', len);
        const char* name = eq ? item : options[ordered++];
        size_t name_len = eq ? (size_t)(eq - item) : strlen(name);
        const char* value = eq ? eq + 1 : item;
        size_t value_len = eq ? len - name_len - 1 : len;
        list[2 * n] = text;
        memcpy(text, name, name_len);
        text += name_len + 1;
        list[2 * n + 1] = text;
        memcpy(text, value, value_len);
        text += value_len + 1;
        item = end ? end + 1 : item + len;
    }
    return list;
}

char* yatz_get_option(const char* name, char** split_options)
{
    if (!split_options)
        return nullptr;
    // Scanning on to the end lets a later duplicate win: "a=1,a=2" gives 2, and "a=1,a=" gives
    // null.
    char* value = nullptr;
    for (int i = 0; split_options[i]; i += 2)
        if (!strcmp(split_options[i], name))
            value = split_options[i + 1];
    return value && *value ? value : nullptr;
}

int yatz_otob(const char* str, int def)
{
    if (!str)
        return def;
    // Other text, empty text included, gives 0 and not def.
    return !strcasecmp(str, "true") || !strcmp(str, "1") || !strcasecmp(str, "yes");
}

double yatz_otof(const char* str, double def)
{
    if (!str || !*str)
        return def;
    char* end;
    double v = strtod(str, &end);
    return *end ? def : v;
}

int yatz_otoi(const char* str, int def)
{
    if (!str || !*str)
        return def;
    char* end;
    // strtol reports overflow only by setting errno, so a stale value must be cleared first. Base
    // 0 reads "0x10" as 16 and "010" as 8.
    errno = 0;
    long v = strtol(str, &end, 0);
    if (*end || errno || v > INT32_MAX || v < INT32_MIN)
        return def;
    return (int)v;
}

const char* yatz_otos(const char* str, const char* def)
{
    return str ? str : def;
}
