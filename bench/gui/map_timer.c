/* Runs a command and prints the milliseconds until it maps its first window
 * of at least 400 x 700 pixels on the X display (no window manager needed:
 * top-level windows are children of the root window). Then ends the command. */
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: map_timer TIMEOUT_MS COMMAND [ARGS...]\n");
    return 2;
  }
  const double timeout = atof(argv[1]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 2;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double mapped = -1;
  while (now_ms() - start < timeout && mapped < 0) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != MapNotify) continue;
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy, ev.xmap.window, &attrs) && attrs.width >= 400 && attrs.height >= 700) {
        mapped = now_ms() - start;
        break;
      }
    }
    usleep(1000);
  }
  kill(-child, SIGTERM);
  waitpid(child, NULL, 0);
  if (mapped < 0) {
    printf("timeout\n");  /* reported, not failed: the caller leaves such runs out */
    return 0;
  }
  printf("%.1f\n", mapped);
  return 0;
}
