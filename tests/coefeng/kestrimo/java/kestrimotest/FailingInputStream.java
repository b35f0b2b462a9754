package kestrimotest;

import java.io.IOException;
import java.io.InputStream;

/**
 * An input stream that overrides only read(): it gives the bytes it holds up
 * to failAt, throws one IOException there, and reports its end from then on
 * (as a dropped connection does). InputStream's default block read turns
 * that exception into a short count.
 */
public class FailingInputStream extends InputStream {
    private final byte[] data;
    private final int failAt;
    private int position;
    private boolean failed;

    public FailingInputStream(byte[] data, int failAt) {
        this.data = data;
        this.failAt = failAt;
    }

    @Override
    public int read() throws IOException {
        if (failed || position >= data.length) {
            return -1;
        }
        if (position == failAt) {
            failed = true;
            throw new IOException("stream failed after " + failAt + " bytes");
        }
        return data[position++] & 0xFF;
    }
}
