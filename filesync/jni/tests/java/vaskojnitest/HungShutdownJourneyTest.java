package vaskojnitest;

import com.zarnex.android.apps.tamz.vasko.core.vaskojni.*;
import java.nio.file.Files;
import java.nio.file.Path;
import nativetest.Expect;
import nativetest.TempDirectory;
import vasko.options.OptionsProtoPortable.InitializeOptions;
import vasko.torvy_api.OptionsPortable.TorvyOptions;

/**
 * A shutdown while the stand-in holds the core's request: the shutdown returns on the
 * client thread and the core is closed with the request still held; the context of the
 * dropped request is dead by then, so Java's late calls on it touch nothing, and the
 * HttpClient worker that delivers the late answer comes straight back.
 */
public final class HungShutdownJourneyTest {
  public static void main(String[] args) throws Exception {
    System.loadLibrary("vasko_native_testing");
    Path directory = TempDirectory.create("hung_shutdown_journey");
    long standIn = BindingProbe.startStandIn(directory.toString());
    BindingProbe.scriptHeldAnswer(standIn);
    LooperDelegate delegate = new LooperDelegate();
    HttpClientTransport http =
        new HttpClientTransport(BindingProbe.standInCertificate(standIn), "test-token");
    delegate.http = http;
    byte[] options = InitializeOptions.newBuilder()
        .setUseAsyncLocalStore(true)
        .setTorvyOptions(TorvyOptions.newBuilder()
            .setApiRootUrl(BindingProbe.standInUrl(standIn, ""))
            .setBackendInstance(TorvyOptions.BackendInstanceType.CUSTOM)
            .setRequestTimeoutMs(600_000))
        .setDatabasePath(directory.resolve("vasko.db").toString())
        .build().toByteArray();
    long store = Quillbind__CloudStore_Factory.native_createReal(options, delegate);
    long vasko = Quillbind__Vasko_Factory.native_create(delegate);
    Quillbind__Vasko.native_initialize(vasko, store, options, status -> {});
    BindingProbe.waitForRequests(standIn, 1);

    // On the client thread, where Shutdown waits for the core (the test's time-out bounds a
    // hang).
    Quillbind__Vasko.native_shutdown(vasko);
    Expect.isTrue(Quillbind__Vasko.native_hasShutdown(vasko), "shut down with a request held");
    Quillbind__Vasko.native_close(vasko);
    Quillbind__CloudStore.native_close(store);

    Expect.equal(1, BindingProbe.standInRequests(standIn).length, "the request is still held");
    // The held request now ends; its context belongs to a request the core dropped.
    BindingProbe.releaseHeld(standIn);
    Expect.isTrue(http.awaitDeliveries(1, 30_000),
        "the worker that delivers the late answer returns from the core");
    BindingProbe.stopStandIn(standIn);
    delegate.shutdown();
    System.out.println("HungShutdownJourneyTest: 3 passed, 0 failed");
  }
}
