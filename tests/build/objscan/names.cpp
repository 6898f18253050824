// Planted names a library must not make visible: an unprefixed function and
// an unprefixed variable, beside a yatz one that passes.
int cost_ref_count = 0;

double get_qscale(double q)
{
    return q * 2;
}

int yatz_objscan_fixture_counted()
{
    return ++cost_ref_count;
}
