// Fails an allocation of the calling thread on demand, to drive the out-of-memory
// paths of code under test. The program's operator new and delete are replaced (see
// FailingAllocator.cpp); while disarmed they are plain malloc and free.
#ifndef FAILING_ALLOCATOR_H
#define FAILING_ALLOCATOR_H

namespace failing_alloc {

enum class Failure { BadAlloc, OtherException };

// Lets the next `skip` allocations of this thread succeed, then fails one: it throws
// std::bad_alloc (or, with OtherException, a std::runtime_error), and a nothrow
// allocation returns null. Later allocations succeed again.
void failAfter(long skip, Failure how = Failure::BadAlloc);
// Takes back an armed failure that has not happened.
void disarm();
// Whether the failure armed last has happened.
bool fired();

}  // namespace failing_alloc

#endif
