// The program that links one layer whole with only the layers below it: it runs nothing,
// its link is the check.
int main() {
    return 0;
}
