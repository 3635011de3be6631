// A stand-in launcher build that crashes as it starts, with an access violation.
int main() {
  int* volatile p = nullptr;
  *p = 1;
  return 0;
}
