package android.os;

/**
 * Test stub of the platform's MemoryFile: the native side reads the address and length of its
 * shared mapping from these fields.
 */
public final class MemoryFile {
  @SuppressWarnings("unused")
  private final long mAddress;

  @SuppressWarnings("unused")
  private final int mLength;

  public MemoryFile(long address, int length) {
    mAddress = address;
    mLength = length;
  }
}
