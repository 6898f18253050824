// Half of a planted file loop: calls into loop_b.cpp, which calls back.
int yatz_objscan_fixture_b(int n);

int yatz_objscan_fixture_a(int n)
{
    return n > 0 ? yatz_objscan_fixture_b(n - 1) : 0;
}
