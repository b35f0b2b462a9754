package kestrimotest;

import java.io.IOException;
import java.io.InputStream;
import java.util.Random;

/**
 * An input stream that misbehaves as a damaged file or a failing source
 * does: it gives the bytes it holds up to endAt and then reports its end;
 * when it reaches throwAt it throws an IOException (or, when unchecked, an
 * IllegalStateException) and reports its end from then on; and when noisy,
 * read() answers each byte with random bits set above its low eight (which
 * a reader must mask off).
 */
public class UnrulyInputStream extends InputStream {
    private final byte[] data;
    private final int endAt;
    private final int throwAt;
    private final boolean unchecked;
    private final Random noise;
    private int position;
    private boolean failed;

    public UnrulyInputStream(byte[] data, int endAt, int throwAt, boolean unchecked, boolean noisy, long seed) {
        this.data = data;
        this.endAt = Math.min(endAt, data.length);
        this.throwAt = throwAt;
        this.unchecked = unchecked;
        this.noise = noisy ? new Random(seed) : null;
    }

    @Override
    public int read() throws IOException {
        if (failed || position >= endAt) {
            return -1;
        }
        if (position == throwAt) {
            failed = true;
            if (unchecked) {
                throw new IllegalStateException("unruly stream failed at " + throwAt);
            }
            throw new IOException("unruly stream failed at " + throwAt);
        }
        int b = data[position++] & 0xFF;
        if (noise != null) {
            b |= noise.nextInt(0x800000) << 8;
        }
        return b;
    }
}
