#pragma once

class TestServer;

// The message actions of the stand-in server that a received message needs: the
// delivery report. Pushed messages come from a scripted peer (tests/testsupport).
void registerMessageActions(TestServer &server);
