// The program that makes the shared precompiled headers of the tests; it is never run.
int main() {
    return 0;
}
