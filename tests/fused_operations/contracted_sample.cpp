// Built with contraction on, so that the check of the binaries can be seen to
// find the fused multiply-adds of this architecture.
double contracted_product_sum(double a, double b, double c) { return a * b + c; }

double contracted_product_difference(double a, double b, double c) { return c - a * b; }
