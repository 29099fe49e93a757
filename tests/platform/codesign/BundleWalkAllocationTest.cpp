// Verification under allocation failure: whichever allocation fails, the walk gives back every
// descriptor and folder listing it opened. The program's operator new fails on request.

#include "platform/codesign/BundleSeal.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <new>

namespace {

// How many more allocations succeed. With 3, three go through, then the fourth and later ones fail
// until the value is reset, because the counter stays at 0.
long allocationsLeft = -1; // negative: never fail

// The count includes the "." and ".." entries and the descriptor of this listing itself. That
// surplus is the same at each call, so the result is good for comparing two moments, not as an
// exact number.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds))
            ++count;
        ::closedir(fds);
    }
    return count;
}

} // namespace

void *operator new(std::size_t size) {
    if (allocationsLeft == 0)
        throw std::bad_alloc();
    if (allocationsLeft > 0)
        --allocationsLeft;
    // malloc(0) may return null, which operator new must not do, so a request for 0 bytes asks for
    // 1.
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete have to hand it
// to free.
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }

TEST(BundleWalk, EveryFailedAllocationLeavesNoDescriptorOpen) {
    using namespace veltrane;
    veltrane::testing::TemporaryFolder folder;
    const auto bundle = folder.path() / "meadow.ombrelscene";
    std::filesystem::create_directories(bundle / "Contents/Resources/More");
    veltrane::testing::writeFile(bundle / "Contents/Resources/Scene.json", "{}");
    veltrane::testing::writeFile(bundle / "Contents/Resources/More/Notes.txt", "notes");
    const PrivateKey anchor = PrivateKey::generate(), team = PrivateKey::generate();
    const auto certificate = TeamCertificate::issue("TEAMAAAAAA", SigningTier::development, team.publicKey(), anchor);
    // Signing happens while failures are still off, so the loop below exercises verification
    // alone.
    signBundle(bundle, BundleKind::scene, "app.veltrane.scene.meadow", certificate, team);
    const PublicKey anchorKey = anchor.publicKey();

    const std::size_t before = openDescriptors();
    bool completed = false;
    // Moves the point of failure one allocation further each round, until verification gets
    // through. The bound of 10,000 keeps a walk that never completes from looping forever, and the
    // check after the loop reports that case.
    for (long failAt = 0; !completed && failAt < 10'000; ++failAt) {
        SCOPED_TRACE(failAt);
        allocationsLeft = failAt;
        try {
            (void)verifyBundle(bundle, BundleKind::scene, anchorKey);
            completed = true;
        } catch (const std::bad_alloc &) {
        } catch (const SealError &) {
        }
        // Switched off before the assertion, since the test framework allocates memory too.
        allocationsLeft = -1;
        ASSERT_EQ(openDescriptors(), before);
    }
    EXPECT_TRUE(completed);
}
