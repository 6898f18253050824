// The other half of the planted file loop.
int yatz_objscan_fixture_a(int n);

int yatz_objscan_fixture_b(int n)
{
    return n > 0 ? yatz_objscan_fixture_a(n - 1) + 1 : 0;
}
