// TessamirNotifier.h: delivery of hot-plug notices to Java (user mode,
// inside the editor's JVM). The device manager calls the bridge's notifier
// on its monitor thread with the manager lock held; an editor's listener is
// often synchronized on a lock that another editor thread holds while it
// calls a native, which may need that same manager lock. So the notifier
// only queues the notice here and returns, and a thread of the bridge's
// own calls Java, holding no lock of the library while it is in Java.
//
// Threads: Start and Stop on Java threads (native_StaticInit,
// native_StaticDestroy, possibly from inside the callback itself); Post on
// the monitor thread. One short lock guards the current delivery and every
// queue; it is never held across a call into Java or a wait.
//
// A delivery (one Start to its Stop) owns its thread, its queue and a
// global reference to the class; the thread and the delivery's owner each
// hold a reference count on it. Stop never waits for the thread: the
// thread may be inside the listener, blocked on a Java monitor that the
// caller of Stop holds. It ends by itself once back from Java, deletes its
// class reference, detaches and frees the delivery.
#ifndef TESSAMIRNOTIFIER_H
#define TESSAMIRNOTIFIER_H

#include <jni.h>

// Starts delivering to the static method method (signature "(II)V") of
// cls, unless a delivery runs already. Takes a global reference of its own
// to cls (env is the caller's), so the class, and with it the method id,
// stays valid for as long as its thread may call it. false when no
// delivery runs afterwards (the thread or the reference could not be had).
bool StartJavaNotifier(JNIEnv* env, JavaVM* vm, jclass cls, jmethodID method);

// Stops delivery: notices queued and not yet in Java are dropped, and no
// later notice is queued. A call already in Java completes. Never waits;
// safe from inside the callback. env: the caller's, used to delete the
// class reference when the delivery's thread never entered Java.
void StopJavaNotifier(JNIEnv* env);

// Queues (hwIndex, hasController) for Java and returns at once; dropped
// when no delivery runs. Notices reach Java in the order posted, each as
// one call of the method on the delivery's thread.
void PostJavaNotice(int hwIndex, int hasController);

#endif  // TESSAMIRNOTIFIER_H
