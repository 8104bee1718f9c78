// One of the benchmark's modules: eight exported functions, each with an inlined helper, in a namespace of the
// module's own (BENCH_MODULE_NAMESPACE) so that every build differs.
namespace BENCH_MODULE_NAMESPACE {

namespace {
inline int step(int value, int factor)
{
    return value * factor + 1;
}
} // namespace

int stage0(int value)
{
    return step(value, 3) ^ 0x10;
}

int stage1(int value)
{
    return step(value, 5) ^ 0x21;
}

int stage2(int value)
{
    return step(value, 7) ^ 0x32;
}

int stage3(int value)
{
    return step(value, 11) ^ 0x43;
}

int stage4(int value)
{
    return step(value, 13) ^ 0x54;
}

int stage5(int value)
{
    return step(value, 17) ^ 0x65;
}

int stage6(int value)
{
    return step(value, 19) ^ 0x76;
}

int stage7(int value)
{
    return step(value, 23) ^ 0x87;
}

} // namespace BENCH_MODULE_NAMESPACE
