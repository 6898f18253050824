// Ownership of the heap blocks that options set by name: a replaced block is
// released only while it is the record's alone; blocks shared with an
// encoder's copy are never released (or released twice) by parsing.
//
// The test plays the encoder as the flat interface defines it: open copies the
// caller's record word for word and announces the copy; close releases the
// texts of its own copy. The tests are built with AddressSanitizer, which
// fails them on a leak, a double release or a read of a released text.
#include "zorv/zorv.h"
#include "zorv/common/common.h"
#include "zorv/common/param.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(SUITE_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator statistics (gcc ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

zorv_param* newParam()
{
    zorv_param* p = zorv_param_alloc();
    zorv_param_default(p);
    return p;
}

// What zorv_encoder_open_134 does with the caller's record.
zorv_param* encoderOpen(const zorv_param* caller)
{
    zorv_param* active = zorv_param_alloc();
    memcpy(active, caller, sizeof(zorv_param));
    zorv::paramHeapHandedOver(caller);
    return active;
}

// What the encoder does with its copy when it is destroyed.
void encoderClose(zorv_param* active)
{
    free(active->csv);
    free(active->stats);
    free(active->scalingList);
    free(active->lambdaFile);
    free(active->analysisReuseFile);
    free(active->numaPools);
    free(active->masterDisplay);
    free(active->dhdr10Info);
    zorv_param_free(active);
}

// Bytes the program holds. The sanitizers replace the allocator, and glibc's
// own count then stays 0, so ask theirs.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(SUITE_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(ParamsHeap, SettingATextTwiceReleasesTheEarlierCopy)
{
    zorv_param* p = newParam();
    const std::string a(2000, 'a'), b(2000, 'b');
    ASSERT_EQ(zorv_param_parse(p, "csv", a.c_str()), 0);
    const size_t before = heapInUse();
    for (int i = 0; i < 2000; i++)
    {
        ASSERT_EQ(zorv_param_parse(p, "csv", (i & 1 ? a : b).c_str()), 0);
        ASSERT_EQ(zorv_param_parse(p, "stats", (i & 1 ? b : a).c_str()), 0);
    }
    EXPECT_LT(heapInUse() - before, (size_t)100000); // 8 MB if every copy stayed
    EXPECT_EQ(std::string(p->csv), a); // the last one set

    encoderClose(encoderOpen(p));
    zorv_param_free(p);
}

TEST(ParamsHeap, SettingZonesTwiceReleasesTheEarlierArray)
{
    zorv_param* p = newParam();
    std::string zones = "0,9,q=20";
    for (int i = 1; i < 200; i++)
        zones += "/" + std::to_string(i * 10) + "," + std::to_string(i * 10 + 9) + ",b=0.5";
    ASSERT_EQ(zorv_param_parse(p, "zones", zones.c_str()), 0);
    const size_t before = heapInUse();
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(zorv_param_parse(p, "zones", zones.c_str()), 0);
    EXPECT_LT(heapInUse() - before, (size_t)100000); // 2 MB if every array stayed
    EXPECT_EQ(p->zoneCount, 200);
    EXPECT_EQ(p->zones[199].startFrame, 1990);

    zorv::paramHeapHandedOver(p);
    zorv::zorv_free(p->zones);
    zorv_param_free(p);
}

TEST(ParamsHeap, TextsHandedToAnEncoderAreNeverReleasedByParse)
{
    zorv_param* caller = newParam();
    ASSERT_EQ(zorv_param_parse(caller, "csv", "first.csv"), 0);
    ASSERT_EQ(zorv_param_parse(caller, "stats", "first.log"), 0);
    ASSERT_EQ(zorv_param_parse(caller, "zones", "0,9,q=20"), 0);

    zorv_param* active = encoderOpen(caller);
    ASSERT_EQ(zorv_param_parse(caller, "csv", "second.csv"), 0); // a caller preparing a reconfiguration
    ASSERT_EQ(zorv_param_parse(caller, "zones", "0,9,q=30"), 0);
    EXPECT_STREQ(active->csv, "first.csv");
    EXPECT_EQ(active->zones[0].qp, 20);

    zorv_zone* sharedZones = active->zones; // no component releases a zones array
    encoderClose(active);
    zorv::zorv_free(sharedZones);
    // The caller's stats still points at the released copy; replacing it
    // must not release it a second time.
    ASSERT_EQ(zorv_param_parse(caller, "stats", "second.log"), 0);
    EXPECT_STREQ(caller->stats, "second.log");

    encoderClose(encoderOpen(caller));
    zorv::zorv_free(caller->zones);
    zorv_param_free(caller);
}

TEST(ParamsHeap, RecordsThatShareTextsOwnNone)
{
    zorv_param* caller = newParam();
    ASSERT_EQ(zorv_param_parse(caller, "scaling-list", "lists.txt"), 0);
    zorv_param* active = encoderOpen(caller);

    // zorv_encoder_parameters copies the encoder's record out again.
    zorv_param* out = zorv_param_alloc();
    memcpy(out, active, sizeof(zorv_param));
    ASSERT_EQ(zorv_param_parse(out, "scaling-list", "other.txt"), 0);
    EXPECT_STREQ(active->scalingList, "lists.txt");

    // A block is owned by the record parse stored it in, not by copies of it.
    zorv_param* copy = zorv_param_alloc();
    memcpy(copy, out, sizeof(zorv_param));
    ASSERT_EQ(zorv_param_parse(copy, "scaling-list", "third.txt"), 0);
    EXPECT_STREQ(out->scalingList, "other.txt");

    encoderClose(active);
    encoderClose(encoderOpen(out));
    encoderClose(encoderOpen(copy));
    zorv_param_free(copy);
    zorv_param_free(out);
    zorv_param_free(caller);
}

TEST(ParamsHeap, DefaultingOrFreeingARecordReleasesNoText)
{
    zorv_param* p = newParam();
    ASSERT_EQ(zorv_param_parse(p, "lambda-file", "lambda.txt"), 0);
    char* kept = p->lambdaFile;
    zorv_param_default(p);
    EXPECT_EQ(p->lambdaFile, nullptr);
    EXPECT_STREQ(kept, "lambda.txt");

    // Once the record was re-defaulted the block is no longer its own.
    p->lambdaFile = kept;
    ASSERT_EQ(zorv_param_parse(p, "lambda-file", "new.txt"), 0);
    EXPECT_STREQ(kept, "lambda.txt");
    free(kept);

    ASSERT_EQ(zorv_param_parse(p, "master-display", "G(1,2)"), 0);
    encoderClose(encoderOpen(p)); // releases new.txt and G(1,2)... of its copy
    ASSERT_EQ(zorv_param_parse(p, "master-display", "G(3,4)"), 0); // ...so this one must not

    // zorv_param_free releases the record only; a record allocated later,
    // wherever it lies, owns nothing it did not set itself.
    ASSERT_EQ(zorv_param_parse(p, "dhdr10-info", "meta.json"), 0);
    char* meta = p->dhdr10Info;
    zorv::paramHeapHandedOver(p);
    free(p->masterDisplay);
    zorv_param_free(p);

    zorv_param* q = newParam();
    q->dhdr10Info = meta;
    ASSERT_EQ(zorv_param_parse(q, "dhdr10-info", "again.json"), 0);
    EXPECT_STREQ(meta, "meta.json");
    free(meta);
    encoderClose(encoderOpen(q));
    zorv_param_free(q);
}

} // namespace
