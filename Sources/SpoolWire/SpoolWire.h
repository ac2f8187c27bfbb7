// The job header shared by the CUPS backend and the app.
#pragma once
