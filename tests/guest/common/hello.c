/* The smallest complete guest program: reports three values and passes. */
#include "guest.h"

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    guest_result(0, 0xC0FFEE);
    guest_result(1, fib(10));
    guest_result(2, 6u * 7u);
    return 0;
}
