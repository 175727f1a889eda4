/*  Allocation counting for the audio thread's work. This executable replaces the
    global allocation functions (every form of operator new and delete, and on glibc
    malloc, calloc and realloc, which the framework's buffers use) with versions
    that count the calls made on the test's own thread while counting is on.
*/

#include "ProcessorTestUtils.h"
#include "Signals.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

// Under AddressSanitizer the runtime owns malloc and fails an impossible allocation
// by aborting, so only operator new is counted there and the tests that need more
// are skipped.
#if defined (__SANITIZE_ADDRESS__)
 #define PINDRO_ADDRESS_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define PINDRO_ADDRESS_SANITIZER 1
 #endif
#endif

#if defined (__linux__)
 #include <fstream>
 #include <sys/resource.h>
 #include <unistd.h>
#endif

namespace
{
    thread_local bool countingOnThisThread = false;
    std::atomic<long> operatorNewCalls { 0 };
    std::atomic<long> mallocCalls { 0 };

    void* allocate (std::size_t size)
    {
        if (countingOnThisThread)
            ++operatorNewCalls;

        if (void* p = std::malloc (size != 0 ? size : 1))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingOnThisThread)
            ++operatorNewCalls;

        const auto align = (std::size_t) alignment;
        const auto rounded = ((size != 0 ? size : 1) + align - 1) / align * align;

        if (void* p = std::aligned_alloc (align, rounded))
            return p;

        throw std::bad_alloc();
    }

    /** Counts the allocations made on this thread while it lives. */
    struct AllocationCounter
    {
        AllocationCounter()
        {
            operatorNewCalls = 0;
            mallocCalls = 0;
            countingOnThisThread = true;
        }

        ~AllocationCounter() { countingOnThisThread = false; }

        long total() const { return operatorNewCalls + mallocCalls; }
    };
}

void* operator new (std::size_t size)                                      { return allocate (size); }
void* operator new[] (std::size_t size)                                    { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept      { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept    { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)                  { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { try { return allocateAligned (size, a); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (size, a); } catch (...) { return nullptr; } }

void operator delete (void* p) noexcept                                    { std::free (p); }
void operator delete[] (void* p) noexcept                                  { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept             { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept           { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                  { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

// The sized forms: libraries built with sized deallocation call them even where this
// file is compiled without it, and <new> then does not declare them.
#if ! defined (__cpp_sized_deallocation)
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* p, std::size_t) noexcept                       { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept     { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept   { std::free (p); }

#if defined (__GLIBC__) && ! defined (PINDRO_ADDRESS_SANITIZER)
// glibc lets a program replace malloc and friends; these count and hand over to
// glibc's own implementation, so every block still comes from the one heap.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        if (countingOnThisThread)
            ++mallocCalls;

        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (countingOnThisThread)
            ++mallocCalls;

        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        if (countingOnThisThread)
            ++mallocCalls;

        return __libc_realloc (p, size);
    }

    void free (void* p) { __libc_free (p); }
}
#endif

namespace
{
    using Allocation = ProcessorFixture;

    // Audio for one block, made before counting starts.
    void fill (juce::AudioBuffer<float>& audio, const std::vector<float>& signal, size_t start, int length)
    {
        audio.setSize (2, length, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, signal.data() + start, length);
    }
}

TEST_F (Allocation, SteadyStateProcessingAllocatesNothing)
{
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);   // as the host's plug-in client reserves at activation

    // Notes that change, stop and start again: 440 Hz, 660 Hz, silence, noise.
    auto signal = makeSine (440.0, 44100.0, 44100, 0.5f);
    for (auto s : makeSine (660.0, 44100.0, 44100, 0.3f)) signal.push_back (s);
    for (auto s : makeSilence (22050)) signal.push_back (s);
    for (auto s : makeNoise (22050, 0.5f)) signal.push_back (s);

    const int blockSizes[] = { 512, 480, 1, 0, 37, 512, 256 };
    long events = 0;
    long allocations = 0;

    for (int pass = 0; pass < 3; ++pass)
    {
        // The first pass warms up; the rest are counted.
        setPlainValue (processor, ParamIDs::transpose, (float) pass);
        setPlainValue (processor, ParamIDs::fixedVelocity, pass == 2 ? 1.0f : 0.0f);
        size_t position = 0;

        for (int block = 0; position + 512 <= signal.size(); ++block)
        {
            const int length = blockSizes[block % 7];
            fill (audio, signal, position, length);
            position += (size_t) length;

            {
                AllocationCounter counter;
                processor.processBlock (audio, midi);

                if (pass > 0)
                    allocations += counter.total();
            }

            if (pass > 0)
                events += midi.getNumEvents();
        }
    }

    EXPECT_GT (events, 4) << "notes went out while counting";
    EXPECT_EQ (allocations, 0);
}

TEST_F (Allocation, RepeatedPrepareKeepsTheScratchStorageAndAnotherSizeRenewsIt)
{
    // The scratch storage comes from malloc, which only glibc without sanitizers lets
    // this test count; the sizes and the kept storage are checked everywhere.
   #if defined (__GLIBC__) && ! defined (PINDRO_ADDRESS_SANITIZER)
    constexpr bool mallocIsCounted = true;
   #else
    constexpr bool mallocIsCounted = false;
   #endif

    const auto prepareCounting = [this] (int maximumBlockSize)
    {
        AllocationCounter counter;
        processor.prepareToPlay (44100.0, maximumBlockSize);
        return counter.total();
    };

    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (processor.monoBuffer.getNumChannels(), 1);
    const float* storage = processor.monoBuffer.getReadPointer (0);

    EXPECT_EQ (prepareCounting (512), 0);
    EXPECT_EQ (processor.monoBuffer.getReadPointer (0), storage);
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 512);

    const auto smaller = prepareCounting (256);
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 256);

    if (mallocIsCounted)
    {
        EXPECT_EQ (smaller, 1) << "fresh storage for the smaller size";
    }

    // A block of another length leaves its own length behind, so the same maximum
    // block size no longer matches and the buffer is set up again.
    processor.prepareToPlay (44100.0, 512);
    processSamples (processor, makeSilence (480));
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 480);

    const auto again = prepareCounting (512);
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 512);

    if (mallocIsCounted)
    {
        EXPECT_EQ (again, 1);
    }
}

#if defined (__linux__)

#if defined (PINDRO_ADDRESS_SANITIZER)
// Under AddressSanitizer the runtime owns malloc: let it refuse large requests by
// returning nullptr, as an exhausted heap does, instead of aborting the test.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
#endif

/** While it lives, the process may map only 1 GiB more than it holds now, so that a
    large allocation fails as it would on a machine without the memory. */
class ScopedAddressSpaceLimit
{
public:
    ScopedAddressSpaceLimit()
    {
        long pages = 0;
        std::ifstream ("/proc/self/statm") >> pages;

        if (pages <= 0 || getrlimit (RLIMIT_AS, &original) != 0)
            return;

        rlimit limited = original;
        limited.rlim_cur = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + (rlim_t) (1u << 30);
        set = setrlimit (RLIMIT_AS, &limited) == 0;
    }

    ~ScopedAddressSpaceLimit()
    {
        if (set)
            setrlimit (RLIMIT_AS, &original);
    }

    bool isSet() const noexcept  { return set; }

private:
    rlimit original {};
    bool set = false;
};

// When the scratch buffer cannot grow, the block passes through without analysis,
// the buffer keeps the storage it had, and the next block is processed as usual.
TEST_F (Allocation, FailedGrowthSkipsTheBlockAndRecovers)
{
    processor.prepareToPlay (44100.0, 512);
    const float* storage = processor.monoBuffer.getReadPointer (0);

    // No channels, so nothing is read; the scratch buffer would need 8 GiB.
    juce::AudioBuffer<float> huge (0, INT_MAX);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    {
       #if ! defined (PINDRO_ADDRESS_SANITIZER)
        const ScopedAddressSpaceLimit limit;
        ASSERT_TRUE (limit.isSet());
       #endif
        processor.processBlock (huge, midi);
    }

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_FALSE (processor.currentVoiced.load());
    EXPECT_EQ (processor.monoBuffer.getNumChannels(), 1);
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 512);
    EXPECT_EQ (processor.monoBuffer.getReadPointer (0), storage);

    // A block that fits the storage held needs nothing new; a longer one grows it.
    juce::AudioBuffer<float> small (2, 256);
    small.clear();
    {
        AllocationCounter counter;
        processor.processBlock (small, midi);
        EXPECT_EQ (counter.total(), 0);
    }

    processSamples (processor, makeSine (440.0, 44100.0, 4096, 0.5f));
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 4096);
    EXPECT_TRUE (processor.currentVoiced.load());
}

// A sample rate whose analysis window needs more memory than there is leaves the
// analysis off instead of throwing into the host; the audio passes through.
TEST_F (Allocation, WindowTooLargeForMemoryLeavesTheAnalysisOff)
{
   #if defined (PINDRO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer aborts where operator new cannot allocate";
   #else
    {
        // 60 Hz at this rate needs a window of 2^30 samples: gigabytes per buffer.
        const ScopedAddressSpaceLimit limit;
        ASSERT_TRUE (limit.isSet());
        processor.prepareToPlay (30.0e9, 512);
    }

    EXPECT_FALSE (processor.pitchDetector.isPrepared());

    const auto sine = makeSine (440.0, 44100.0, 4096, 0.5f);
    juce::AudioBuffer<float> audio (2, (int) sine.size());
    fill (audio, sine, 0, (int) sine.size());
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (audio.getSample (1, 100), sine[100]);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (processor.pitchDetector.isPrepared());
   #endif
}
#endif
