package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import java.nio.ByteBuffer;
import nativetest.Expect;

/**
 * Drives the handle, conversion and exception conventions of libmauk_tesk_component through
 * its natives: value classes, holders and upcasts, the executor types, and the byte-buffer
 * bridge, each with its failures.
 */
public final class BindingConventionsTest {
  private BindingConventionsTest() {}

  /** A call whose Java exception the test expects, with class and message. */
  private interface Call {
    void run();
  }

  private static void expectThrows(Class<? extends Throwable> type, String message, Call call,
      String what) {
    Throwable t = Expect.raises(type, call::run, what);
    Expect.equal(message, t.getMessage(), what + " message");
    // A native that threw must not leave a second exception pending or run on.
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    intListEdges();
    intListSizeErrors();
    floatPairs();
    imageCallData();
    byteBufferBridge();
    executorTypes();
    holdersAndUpcasts();
    nullSelfAndReferences();
    System.out.println("BindingConventionsTest passed");
  }

  private static void intListEdges() {
    long empty = new_IntList__SWIG_1(0);
    Expect.isTrue(IntList_isEmpty(empty, null), "n = 0 gives an empty list");
    delete_IntList(empty);

    long list = new_IntList__SWIG_1(3);
    Expect.equal(3, IntList_size(list, null), "three zeros");
    for (int i = 0; i < 3; ++i) {
      Expect.equal(0, IntList_get(list, null, i), "zero at " + i);
    }
    IntList_set(list, null, 1, 42);
    IntList_add(list, null, 7);
    Expect.equal(42, IntList_get(list, null, 1), "set then get");
    Expect.equal(7, IntList_get(list, null, 3), "added last");

    // Out-of-range indices, for get and set alike: code 4, 0 returned, list unchanged.
    int[] badIndices = {-1, 4, Integer.MIN_VALUE, Integer.MAX_VALUE};
    for (int bad : badIndices) {
      final int index = bad;
      expectThrows(IndexOutOfBoundsException.class, "vector index out of range",
          () -> IntList_get(list, null, index), "get " + index);
      expectThrows(IndexOutOfBoundsException.class, "vector index out of range",
          () -> IntList_set(list, null, index, 99), "set " + index);
    }
    Expect.equal(4, IntList_size(list, null), "size unchanged after bad sets");
    int[] expected = {0, 42, 0, 7};
    for (int i = 0; i < expected.length; ++i) {
      Expect.equal(expected[i], IntList_get(list, null, i), "unchanged at " + i);
    }

    IntList_reserve(list, null, 100);
    Expect.isTrue(IntList_capacity(list, null) >= 100, "reserve makes room");
    Expect.equal(4, IntList_size(list, null), "reserve keeps the contents");
    IntList_clear(list, null);
    Expect.isTrue(IntList_isEmpty(list, null), "clear empties");
    delete_IntList(list);
    delete_IntList(0);  // the null handle: nothing
  }

  private static void intListSizeErrors() {
    long list = new_IntList__SWIG_0();
    IntList_add(list, null, 5);
    // A negative size is a length error of the vector: IllegalArgumentException, list kept.
    Expect.raises(IllegalArgumentException.class, () -> IntList_reserve(list, null, -1),
        "negative reserve");
    Expect.equal(1, IntList_size(list, null), "list kept after a refused reserve");
    Expect.raises(IllegalArgumentException.class, () -> new_IntList__SWIG_1(-1),
        "negative length");
    delete_IntList(list);
  }

  private static void floatPairs() {
    long zero = new_FloatPair__SWIG_0();
    Expect.isTrue(FloatPair_first_get(zero, null) == 0f && FloatPair_second_get(zero, null) == 0f,
        "(0, 0)");
    long given = new_FloatPair__SWIG_1(1.5f, -2.25f);
    long copy = new_FloatPair__SWIG_2(given, null);
    FloatPair_first_set(given, null, 9f);
    Expect.isTrue(FloatPair_first_get(copy, null) == 1.5f, "the copy keeps the first value");
    Expect.isTrue(FloatPair_second_get(copy, null) == -2.25f, "the copy keeps the second");
    Expect.isTrue(FloatPair_first_get(given, null) == 9f, "set reaches the field");
    FloatPair_second_set(0, null, 3f);  // a setter on the null handle does nothing
    expectThrows(NullPointerException.class, "std::pair< float,float > const & reference is null",
        () -> new_FloatPair__SWIG_2(0, null), "copy of null");
    delete_FloatPair(zero);
    delete_FloatPair(given);
    delete_FloatPair(copy);
  }

  private static void imageCallData() {
    ByteBuffer pixels = ByteBuffer.allocateDirect(64);
    long data = new_ImageCallData(4, 2, 3, 4, 16, pixels);
    Expect.isTrue(data != 0, "direct buffer accepted");
    Expect.equal(4, ImageCallData_width_get(data, null), "width");
    Expect.equal(2, ImageCallData_height_get(data, null), "height");
    Expect.equal(3, ImageCallData_num_channels_get(data, null), "channels");
    Expect.equal(4, ImageCallData_pixel_stride_get(data, null), "pixel stride");
    Expect.equal(16, ImageCallData_row_stride_get(data, null), "row stride");
    ImageCallData_width_set(data, null, 3);
    ImageCallData_height_set(data, null, 1);
    ImageCallData_num_channels_set(data, null, 1);
    ImageCallData_pixel_stride_set(data, null, 2);
    ImageCallData_row_stride_set(data, null, 8);
    Expect.equal(3, ImageCallData_width_get(data, null), "width set");
    Expect.equal(1, ImageCallData_height_get(data, null), "height set");
    Expect.equal(1, ImageCallData_num_channels_get(data, null), "channels set");
    Expect.equal(2, ImageCallData_pixel_stride_get(data, null), "pixel stride set");
    Expect.equal(8, ImageCallData_row_stride_get(data, null), "row stride set");
    Expect.isTrue(ImageCallData_buffer_get(data, null) == pixels, "the very buffer comes back");

    // Heap buffers and null leave the field as it was.
    ImageCallData_buffer_set(data, null, ByteBuffer.allocate(64));
    Expect.isTrue(ImageCallData_buffer_get(data, null) == pixels, "heap buffer ignored");
    ImageCallData_buffer_set(data, null, null);
    Expect.isTrue(ImageCallData_buffer_get(data, null) == pixels, "null buffer ignored");
    ImageCallData_buffer_set(0, null, pixels);  // null self: nothing

    ByteBuffer other = ByteBuffer.allocateDirect(2 * 1024 * 1024);
    ImageCallData_buffer_set(data, null, other);
    Expect.isTrue(ImageCallData_buffer_get(data, null) == other, "a later buffer replaces");
    Expect.equal(2L * 1024 * 1024, ImageCallData_buffer_get(data, null).capacity(),
        "frames above 1 MiB keep their size");
    delete_ImageCallData(data);

    Expect.equal(0, new_ImageCallData(4, 2, 3, 4, 16, ByteBuffer.allocate(64)),
        "heap buffer gives 0");
    Expect.equal(0, new_ImageCallData(4, 2, 3, 4, 16, null), "null buffer gives 0");
    delete_ImageCallData(0);

    long allocated = new_AllocatedLoopExecutor();
    Expect.isTrue(AllocatedLoopExecutor_executor_get(allocated, null) != 0, "executor member");
    Expect.equal(AllocatedLoopExecutor_executor_get(allocated, null),
        AllocatedLoopExecutor_executor_get(allocated, null), "the member's own address");
    delete_AllocatedLoopExecutor(allocated);
  }

  private static void byteBufferBridge() {
    ByteBuffer first = ByteBuffer.allocateDirect(128);
    ByteBuffer second = ByteBuffer.allocateDirect(3 * 1024 * 1024);
    long a = fromByteBuffer(0, first);
    long b = fromByteBuffer(0, second);
    Expect.isTrue(a != 0 && b != 0 && a != b, "two addresses");
    Expect.isTrue(toByteBuffer(0, a) == first, "first buffer by its address");
    Expect.isTrue(toByteBuffer(0, b) == second, "second buffer by its address, not a stale view");
    Expect.isTrue(toByteBuffer(0, a) == toByteBuffer(0, a), "same buffer twice");
    Expect.equal(128, toByteBuffer(0, a).capacity(), "its own capacity, not 1 MiB");
    Expect.isTrue(toByteBuffer(0, b + 1) == null, "an unknown address gives null");
    Expect.isTrue(toByteBuffer(0, 0) == null, "address 0 gives null");
    Expect.equal(0, fromByteBuffer(0, ByteBuffer.allocate(16)), "heap buffer gives 0");
    Expect.equal(0, fromByteBuffer(0, null), "null gives 0");

    // The bridge writes and reads the same storage.
    first.put(5, (byte) 77);
    Expect.equal(77, toByteBuffer(0, a).get(5), "shared storage");
  }

  private static void executorTypes() {
    long t1 = Executors_tracker();
    long t2 = Executors_tracker();
    Expect.isTrue(t1 != t2, "two handles");
    Expect.isTrue(ExecutorType_equals(t1, null, t2, null), "of the same type");
    long background1 = Executors_background();
    long background2 = Executors_background();
    int backgroundId = ExecutorType_getId(background1, null);
    delete_ExecutorType(background1);
    delete_ExecutorType(background2);
    long background3 = Executors_background();
    Expect.equal(backgroundId, ExecutorType_getId(background3, null),
        "deleting non-owning holders leaves the type usable");
    Expect.isTrue(!ExecutorType_equals(background3, null, t1, null), "background is not tracker");
    long[] standard = {Executors_disk(), Executors_gui(), Executors_network()};
    for (long s : standard) {
      Expect.isTrue(!ExecutorType_isSameType(s, null, t1, null), "distinct standard types");
      Expect.equal(0, ExecutorType_getSubtypeId(s, null), "standard types are not subtypes");
      delete_ExecutorType(s);
    }

    long fresh = new_ExecutorType__SWIG_0();
    long sub1 = ExecutorType_createSubtype(fresh, null);
    long sub2 = ExecutorType_createSubtype(fresh, null);
    Expect.isTrue(ExecutorType_isSameType(sub1, null, sub2, null), "subtypes share the type");
    Expect.isTrue(!ExecutorType_equals(sub1, null, sub2, null), "but are not equal");
    Expect.isTrue(ExecutorType_getSubtypeId(sub1, null) != ExecutorType_getSubtypeId(sub2, null),
        "different subtype ids");
    long copy = new_ExecutorType__SWIG_1(sub1, null);
    Expect.isTrue(ExecutorType_equals(copy, null, sub1, null), "a copy equals its source");

    final String nullType = "mauk::tesk::ExecutorType const & reference is null";
    expectThrows(NullPointerException.class, nullType,
        () -> ExecutorType_equals(fresh, null, 0, null), "equals null");
    expectThrows(NullPointerException.class, nullType,
        () -> ExecutorType_isSameType(fresh, null, 0, null), "isSameType null");
    expectThrows(NullPointerException.class, nullType,
        () -> new_ExecutorType__SWIG_1(0, null), "copy of null");

    long[] all = {t1, t2, background3, fresh, sub1, sub2, copy};
    for (long h : all) {
      delete_ExecutorType(h);
    }
    delete_ExecutorType(0);
    long executors = new_Executors();
    delete_Executors(executors);
  }

  private static void holdersAndUpcasts() {
    Expect.equal(0, Behavior_SWIGSmartPtrUpcast(0), "upcast of null");
    long provider = new_ImageProviderBehavior();
    long asBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    Expect.isTrue(asBehavior != 0 && asBehavior != provider, "a new holder");
    long asNode = Behavior_SWIGSmartPtrUpcast(asBehavior);
    delete_ImageProviderBehavior(provider);
    // The upcast shares ownership: the object lives on through it.
    Expect.equal("ImageProviderBehavior", Behavior_getRole(asBehavior, null),
        "role after the first holder is gone");
    delete_Behavior(asBehavior);
    delete_Node(asNode);
    Expect.equal("ImageProviderBehavior", ImageProviderBehavior_getStaticRole(), "static role");
    Expect.equal(0, ImageProviderBehavior_findFor(0, null), "findFor of no component");

    long event = new_Event();
    Expect.equal("Event", Event_getRole(event, null), "plain event role");
    delete_Event(event);

    long holder = new_ActionHolder(0, null);
    Expect.equal(0, ActionHolder_getAction(holder, null), "an empty action holder");
    delete_ActionHolder(holder);

    // Pushing a null image is dropped by the behaviour, not a crash.
    long lonely = new_ImageProviderBehavior();
    ImageProviderBehavior_push(lonely, null, 0, null);
    Expect.equal("ImageProviderBehavior", ImageProviderBehavior_getRole(lonely, null), "role");
    delete_ImageProviderBehavior(lonely);

    // Every delete_X and upcast accepts the null handle.
    delete_Node(0);
    delete_Component(0);
    delete_TrackableBox(0);
    delete_FrameSelectionListener(0);
    Expect.equal(0, FrameSelectionEvent_SWIGSmartPtrUpcast(0), "null upcast");
    Expect.equal(0, LoopExecutorManagerBehavior_SWIGSmartPtrUpcast(0), "null upcast");
  }

  private static void nullSelfAndReferences() {
    Call[] nullSelf = {
        () -> IntList_size(0, null),
        () -> IntList_get(0, null, 0),
        () -> IntList_add(0, null, 1),
        () -> IntList_reserve(0, null, 1),
        () -> FloatPair_first_get(0, null),
        () -> ImageCallData_width_get(0, null),
        () -> ImageCallData_buffer_get(0, null),
        () -> AllocatedLoopExecutor_executor_get(0, null),
        () -> ExecutorType_getId(0, null),
        () -> ExecutorType_createSubtype(0, null),
        () -> Event_getRole(0, null),
        () -> ImageProviderBehavior_push(0, null, 0, null),
    };
    for (int i = 0; i < nullSelf.length; ++i) {
      expectThrows(NullPointerException.class, "null self", nullSelf[i], "null self #" + i);
    }
  }
}
