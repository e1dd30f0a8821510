/*
 * Creates one name several times and reads from the existed flag whether a holder is alive. The
 * first test stays in one process; the second forks a child, so that a holder can die without its
 * destructors running. The process id in the names keeps parallel runs apart.
 */
#include "os/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(NamedMutex, ASecondHolderFindsItUntilTheFirstLetsGo) {
    const std::string name = "test." + std::to_string(::getpid());
    bool existed = true;
    auto first = os::NamedMutex::Create(name, &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(first->Owned());

    auto second = os::NamedMutex::Create(name, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(second->Owned());

    // The second object is still alive here, so one that does not own the mutex must not keep the
    // name taken.
    first.reset();
    auto third = os::NamedMutex::Create(name, &existed);
    EXPECT_FALSE(existed);
}

TEST(NamedMutex, EndsWithAKilledHolder) {
    const std::string name = "killed." + std::to_string(::getpid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool existed = false;
        auto held = os::NamedMutex::Create(name, &existed);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has made its mutex.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    bool existed = false;
    EXPECT_NE(os::NamedMutex::Create(name, &existed), nullptr);
    EXPECT_TRUE(existed);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(os::NamedMutex::Create(name, &existed), nullptr);
    EXPECT_FALSE(existed);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
