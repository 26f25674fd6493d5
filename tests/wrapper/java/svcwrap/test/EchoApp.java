package svcwrap.test;

import java.util.concurrent.CountDownLatch;

// The application the wrapper tests start: main prints its arguments, one a line, then
// "started", and waits until shutdown releases it or its standard input ends.
public final class EchoApp {
    private static final CountDownLatch released = new CountDownLatch(1);

    public static void main(String[] args) throws Exception {
        for (String arg : args) {
            System.out.println("arg <" + arg + ">");
        }
        System.out.println("started");
        System.out.flush();
        Thread stdinWatcher = new Thread(() -> {
            try {
                while (System.in.read() >= 0) {
                }
            } catch (java.io.IOException e) {
                // treated as the end of the input
            }
            released.countDown();
        });
        stdinWatcher.setDaemon(true);
        stdinWatcher.start();
        released.await();
        System.out.println("released");
        System.out.flush();
    }

    public static void shutdown() {
        System.out.println("shutdown called");
        System.out.flush();
        released.countDown();
    }

    // A start method that fails.
    public static void fail(String[] args) {
        throw new IllegalStateException("start failed on purpose");
    }
}
