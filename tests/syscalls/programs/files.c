// Files under --fs-root: what a guest may open, and the paths that would
// leave the root. One line per case: name, result, errno.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void show(const char* name, int result) {
  printf("%s %d %d\n", name, result < 0 ? -1 : result, result < 0 ? errno : 0);
  errno = 0;
}

static int read_file(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[64] = "";
  int ok = fgets(line, sizeof line, f) != NULL;
  fclose(f);
  return ok ? (int)strlen(line) : -1;
}

int main(void) {
  FILE* f = fopen("out.txt", "w");
  show("fopen-w", f ? 0 : -1);
  if (f) {
    fprintf(f, "written %d\n", 7);
    fclose(f);
  }
  show("read-back", read_file("out.txt"));
  f = fopen("out.txt", "a");
  if (f) {
    fputs("appended\n", f);
    fclose(f);
  }
  f = fopen("out.txt", "r");
  if (f) {
    fseek(f, 0, SEEK_END);
    show("size", (int)ftell(f));
    fseek(f, 3, SEEK_SET);
    show("char-at-3", fgetc(f));
    fclose(f);
  }
  show("inside", read_file("in.txt"));
  show("sub-dotdot-inside", read_file("sub/../in.txt"));
  show("dotdot-out", read_file("../outside.txt"));
  show("absolute-host", read_file("/etc/passwd"));
  show("absolute-inside", read_file("/sub/../in.txt"));
  show("symlink-out", read_file("escape"));
  show("symlink-dir-out", read_file("escape-dir/outside.txt"));
  show("missing", read_file("missing.txt"));
  show("access-r", access("in.txt", R_OK));
  show("access-missing", access("missing.txt", F_OK));
  show("access-out", access("../outside.txt", F_OK));
  int fd = open("new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
  show("create", fd >= 0 ? 0 : -1);
  show("create-again", open("new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (fd >= 0) {
    int copy = dup(fd);
    show("dup", copy > fd ? 0 : -1);
    show("write-dup", (int)write(copy, "ab", 2));
    show("write-orig", (int)write(fd, "cd", 2));
    close(copy);
    close(fd);
  }
  show("lseek-stdout", (int)lseek(1, 0, SEEK_SET));
  show("close-bad", close(99));
  show("write-bad-pointer", (int)write(1, (const void*)0x4, 10));
  return 0;
}
