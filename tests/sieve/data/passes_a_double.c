/* Passing a double makes the compiler record its float ABI in the object. */
double twice(double x) { return x + x; }
